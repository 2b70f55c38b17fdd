import { render } from "solid-js/web";
import "./index.css";

// Placeholder until the screens and the start-up wiring land: the loading view.
function Loading() {
  return (
    <div class="flex h-full w-full items-center justify-center">
      <div class="flex flex-col items-center text-slate-500">
        <div class="mt-4 text-center">正在加载</div>
      </div>
    </div>
  );
}

const root = document.getElementById("root");
if (root) render(() => <Loading />, root);
