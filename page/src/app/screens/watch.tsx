import { createSignal, onCleanup, Show } from "solid-js";
import { listenHost } from "@/connect/bridge";
import { makeWatchServices } from "@/domain/watch/services";
import { makeSessionServices, SessionSettings } from "@/domain/watch/session";
import { WatchScreenModel } from "@/domain/watch/model";
import { Button } from "../components/button";
import { request } from "../request";
import { ChangeListView } from "./change-list";
import { createListTools } from "./list-tools";
import { DragZone } from "./drag-zone";
import { SessionControls } from "./session-controls";
import { focusFilter, useWindowKeys } from "./window-keys";
import type { ScreenProps } from "./types";

const nextFrame: (fn: () => void) => unknown =
  typeof requestAnimationFrame === "function" ? (fn) => requestAnimationFrame(fn) : (fn) => setTimeout(fn, 16);

/** The main screen: drop a folder, start and stop watching it, and see its changes arrive. */
export function WatchScreen(props: ScreenProps) {
  const model = new WatchScreenModel({
    app: props.app,
    services: makeWatchServices(request),
    listen: listenHost,
    client: props.client,
  });
  const { $dragZone, $btn } = model.ui;
  const storage = props.storage;
  const settings = new SessionSettings({
    services: makeSessionServices(request),
    client: props.client,
    store: {
      get: (name: "sound" | "ignore") => storage?.values[name],
      set: (name: "sound" | "ignore", value: boolean | string[]) => storage?.set(name, value as never),
    },
  });
  const pick = async () => {
    const path = await settings.pickFolder();
    if (path !== "") await model.openFolder(path);
  };
  // The kept choices reach the host before a folder named on the command line is watched.
  void Promise.all([settings.applyStored(), settings.startArguments()]).then(([, start]) =>
    model.openAtStart(start.folder, start.watch),
  );
  const first = model.snapshot;
  const [folder, setFolder] = createSignal(first.folder);
  const [watching, setWatching] = createSignal(first.watching);
  const [messages, setMessages] = createSignal(first.messages);

  // A burst of changes is drawn once per frame, not once per change; an emptied list at once.
  let pending = false;
  let latest = first.messages;
  const flush = () => {
    pending = false;
    setMessages(latest);
  };
  const tools = createListTools({ app: props.app, client: props.client, messages, clear: () => model.clearMessages() });
  onCleanup(
    model.onChange((snapshot) => {
      setFolder(snapshot.folder);
      setWatching(snapshot.watching);
      latest = snapshot.messages;
      if (latest.length < messages().length) {
        flush();
      } else if (!pending && latest !== messages()) {
        pending = true;
        nextFrame(flush);
      }
    }),
  );
  useWindowKeys({
    dismiss: () => {
      const open = settings.state.panelOpen || tools.tools.confirmingClear;
      settings.togglePanel(false);
      tools.tools.cancelClear();
      return open;
    },
    pickFolder: () => void pick(),
    find: focusFilter,
  });
  onCleanup(() => {
    void model.cancelWatch();
    model.dispose();
    settings.dispose();
  });

  return (
    <div data-testid="watch-screen" class="relative min-h-screen bg-[#f8f9fa]">
      <DragZone store={$dragZone} onPick={() => void pick()}>
        <Show when={folder()}>
          <div data-testid="folder-block" class="relative mx-auto flex w-[360px]">
            <img src="/folder.png" alt="" class="w-[120px] shrink-0 object-contain" />
            <div class="ml-4 mt-2 min-w-0 flex-1 text-[20px] leading-[28px]">
              <div data-testid="folder-path" class="line-clamp-2 h-[58px] break-all" title={folder()}>
                {folder()}
              </div>
              <div class="mt-2">
                <Button store={$btn}>{watching() ? "停止监听" : "开始监听"}</Button>
              </div>
            </div>
          </div>
        </Show>
      </DragZone>
      {/* The tools wait for something to work on: the drop hint stays alone on a new window. */}
      <ChangeListView
        messages={tools.shown}
        header={<Show when={folder() || messages().length > 0}>{tools.bar}</Show>}
        actions={tools.actions}
        resetScroll={tools.filterKey}
      />
      <SessionControls settings={settings} onPick={() => void pick()} />
    </div>
  );
}
