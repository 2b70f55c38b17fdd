import { createSignal, For, onCleanup, onMount, Show } from "solid-js";
import { Dynamic } from "solid-js/web";
import { ToastCore } from "@/domain/ui/toast";
import { Toast } from "./components/toast";
import { ViewContainer } from "./components/view-container";
import type { Page } from "./page";

/** The root component of a page: the loading view until ready, the stack of views, the toast. */
export function makeRoot(page: Page) {
  return function Root() {
    const { app, root, router, history, storage, client, pages } = page;
    const toast = new ToastCore();
    const [ready, setReady] = createSignal(app.ready);
    const [subViews, setSubViews] = createSignal([...root.subViews]);
    onCleanup(app.onStateChange((state) => setReady(state.ready)));
    onCleanup(root.onSubViewsChange(setSubViews));
    onCleanup(app.onTip((tip) => toast.show({ texts: tip.text })));
    onMount(() => {
      router.prepare(window.location);
      void app.start({ width: window.innerWidth, height: window.innerHeight });
    });

    return (
      <div class="screen overflow-hidden">
        <Show when={!ready()}>
          <div data-testid="loading" class="flex h-full w-full items-center justify-center">
            <div class="flex flex-col items-center text-slate-500">
              <div class="mt-4 text-center">正在加载</div>
            </div>
          </div>
        </Show>
        <For each={subViews()}>
          {(view, index) => (
            <ViewContainer store={view} index={index()} class="absolute inset-0 opacity-100 dark:bg-black">
              <Dynamic
                component={pages[view.name]}
                app={app}
                history={history}
                storage={storage}
                pages={pages}
                client={client}
                view={view}
              />
            </ViewContainer>
          )}
        </For>
        <Toast store={toast} />
      </div>
    );
  };
}
