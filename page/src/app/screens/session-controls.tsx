import { createSignal, Show } from "solid-js";
import FolderOpen from "lucide-solid/icons/folder-open";
import Settings from "lucide-solid/icons/settings";
import Volume2 from "lucide-solid/icons/volume-2";
import VolumeX from "lucide-solid/icons/volume-x";
import { DEFAULT_IGNORE_PATTERNS, type SessionSettings } from "@/domain/watch/session";
import { cn } from "../cn";
import { buttonVariants } from "../components/button";
import { createStateSignal } from "../components/signal";

const iconButton =
  "inline-flex h-9 w-9 items-center justify-center rounded-md text-slate-700 transition-colors hover:bg-slate-200 " +
  "focus-visible:outline-none focus-visible:ring-2 focus-visible:ring-slate-400";
const textButton =
  "inline-flex items-center justify-center rounded-md px-3 py-1.5 text-sm font-medium transition-colors " +
  "focus-visible:outline-none focus-visible:ring-2 focus-visible:ring-slate-400 disabled:opacity-50";

export type SessionControlsProps = {
  settings: SessionSettings;
  onPick: () => void;
};

/**
 * The controls beside the described layout: open a folder, the sound toggle and the ignore
 * patterns. They sit in the top right corner, clear of the folder block and of the list.
 */
export function SessionControls(props: SessionControlsProps) {
  const settings = props.settings;
  const state = createStateSignal(settings.state, (h) => settings.onStateChange(h));
  const [draft, setDraft] = createSignal(settings.state.patterns.join("\n"));
  const openPanel = () => {
    setDraft(state().patterns.join("\n"));
    settings.togglePanel();
  };

  return (
    <div data-testid="session-controls" class="absolute right-3 top-3 z-20 flex flex-col items-end">
      <div class="flex gap-1 rounded-lg bg-white/80 p-1 shadow-sm">
        <button type="button" data-testid="pick-folder" class={iconButton} title="选择文件夹" aria-label="选择文件夹" onClick={() => props.onPick()}>
          <FolderOpen class="h-5 w-5" />
        </button>
        <button
          type="button"
          data-testid="sound-toggle"
          class={iconButton}
          title={state().sound ? "提示音：开" : "提示音：关"}
          aria-label="提示音"
          aria-pressed={state().sound ? "true" : "false"}
          onClick={() => void settings.toggleSound()}
        >
          <Show when={state().sound} fallback={<VolumeX class="h-5 w-5 text-slate-400" />}>
            <Volume2 class="h-5 w-5" />
          </Show>
        </button>
        <button
          type="button"
          data-testid="ignore-settings"
          class={cn(iconButton, state().panelOpen && "bg-slate-200")}
          title="忽略规则"
          aria-label="忽略规则"
          aria-expanded={state().panelOpen ? "true" : "false"}
          onClick={openPanel}
        >
          <Settings class="h-5 w-5" />
        </button>
      </div>
      <Show when={state().panelOpen}>
        <div data-testid="ignore-panel" class="mt-2 w-[300px] rounded-lg border border-[#e5e7eb] bg-white p-3 shadow-lg">
          <div class="text-sm font-medium text-slate-900">忽略规则</div>
          <div class="mt-1 text-xs text-[#4b5563]">每行一条，写法同 .gitignore；匹配的文件和文件夹不再列出，也不再监听。</div>
          <textarea
            data-testid="ignore-input"
            class="mt-2 h-[120px] w-full resize-none rounded-md border border-[#e5e7eb] p-2 font-mono text-sm focus-visible:outline-none focus-visible:ring-2 focus-visible:ring-slate-400"
            spellcheck={false}
            value={draft()}
            onInput={(e) => setDraft(e.currentTarget.value)}
          />
          <Show when={state().error}>
            <div data-testid="ignore-error" class="mt-1 break-all text-xs text-red-600">
              {state().error}
            </div>
          </Show>
          <div class="mt-2 flex justify-end gap-2">
            <button type="button" class={cn(textButton, buttonVariants.ghost)} onClick={() => setDraft(DEFAULT_IGNORE_PATTERNS.join("\n"))}>
              恢复默认
            </button>
            <button type="button" class={cn(textButton, buttonVariants.outline)} onClick={() => settings.togglePanel(false)}>
              取消
            </button>
            <button
              type="button"
              data-testid="ignore-save"
              class={cn(textButton, buttonVariants.default)}
              disabled={state().saving}
              onClick={() => void settings.savePatterns(draft())}
            >
              保存
            </button>
          </div>
        </div>
      </Show>
    </div>
  );
}
