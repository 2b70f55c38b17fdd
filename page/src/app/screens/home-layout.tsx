import { createSignal, For, onCleanup } from "solid-js";
import { Dynamic } from "solid-js/web";
import { ViewContainer } from "../components/view-container";
import type { ScreenProps } from "./types";

/** A white box holding the screens of its sub views, stacked in list order. */
export function HomeLayout(props: ScreenProps) {
  const view = props.view;
  const [subViews, setSubViews] = createSignal([...view.subViews]);
  onCleanup(view.onSubViewsChange(setSubViews));
  return (
    <div data-testid="home-layout" class="flex h-full w-full bg-white">
      <div class="flex-1">
        <div class="relative h-full w-full">
          <For each={subViews()}>
            {(sub, index) => (
              <ViewContainer store={sub} index={index()} class="absolute inset-0 fade-in duration-150">
                <Dynamic component={props.pages[sub.name]} {...props} view={sub} />
              </ViewContainer>
            )}
          </For>
        </div>
      </div>
    </div>
  );
}
