import { ApplicationEvents, type ApplicationCore, type Theme } from "@/domain/app/application";
import { Result } from "@/domain/result";

const DARK_QUERY = "(prefers-color-scheme: dark)";
/** Screen sizes of iPhones with a notch or island, as "width-height". */
const SAFE_AREA_SCREENS = ["375-812", "414-896", "428-926", "390-844", "393-852", "430-932"];

function listen<T extends EventTarget>(target: T, type: string, handler: (event: any) => void, undo: (() => void)[]) {
  target.addEventListener(type, handler);
  undo.push(() => target.removeEventListener(type, handler));
}

function copyText(text: string) {
  const area = document.createElement("textarea");
  area.value = text;
  area.setAttribute("style", "position: absolute; top: -999px; left: -999px;");
  document.body.appendChild(area);
  area.select();
  document.execCommand("copy");
  document.body.removeChild(area);
}

/**
 * Gives the application what needs the browser and feeds it the window's and document's
 * events. Gives back a function that stops the feeding.
 */
export function connectApplication(app: ApplicationCore<any>): () => void {
  const undo: (() => void)[] = [];

  app.getComputedStyle = (el) => window.getComputedStyle(el);
  app.setTitle = (title) => {
    document.title = title;
  };
  app.copy = copyText;

  listen(window, "DOMContentLoaded", () => app.setSize({ width: window.innerWidth, height: window.innerHeight }), undo);
  listen(window, "orientationchange", () => app.handleScreenOrientationChange(orientationAngle()), undo);
  listen(window, "blur", () => app.blur(), undo);

  listen(document, "keydown", (event: KeyboardEvent) => app.keydown(event.code), undo);
  listen(document, "keyup", (event: KeyboardEvent) => app.keyup(event.code), undo);
  listen(
    document,
    "visibilitychange",
    () => app.emit(document.visibilityState === "hidden" ? ApplicationEvents.Hidden : ApplicationEvents.Show),
    undo,
  );

  const ua = navigator.userAgent;
  app.setEnv({
    wechat: ua.toLowerCase().includes("micromessenger"),
    ios: /iPad|iPhone|iPod/.test(ua),
    android: ua.includes("Android"),
  });

  let systemTheme: Theme = "light";
  const themeOf = (query: { matches: boolean }): Theme => {
    console.log("[Domain]app/connect - handleMediaQuery");
    systemTheme = query.matches ? "dark" : "light";
    app.theme = systemTheme;
    return systemTheme;
  };
  const media = typeof window.matchMedia === "function" ? window.matchMedia(DARK_QUERY) : null;
  if (media) listen(media, "change", (event: MediaQueryListEvent) => themeOf(event), undo);
  app.getSystemTheme = (query) => {
    const q = query ?? (typeof window.matchMedia === "function" ? window.matchMedia(DARK_QUERY) : { matches: false });
    return Result.Ok(themeOf(q));
  };
  app.applyTheme = () => {
    const root = document.documentElement;
    root.setAttribute("data-theme", systemTheme);
    root.style.colorScheme = systemTheme;
    return Result.Ok(null);
  };
  app.setTheme = (theme) => {
    app.theme = theme;
    app.emit(ApplicationEvents.StateChange, app.state);
    app.$storage.set("theme", theme);
  };

  if (/iphone/i.test(ua)) {
    app.safeArea = SAFE_AREA_SCREENS.includes(`${window.screen.availWidth}-${window.screen.availHeight}`);
  }

  const pointerEvents = document.body.style.pointerEvents;
  app.disablePointer = () => {
    document.body.style.pointerEvents = "none";
  };
  app.enablePointer = () => {
    document.body.style.pointerEvents = pointerEvents;
  };

  return () => {
    for (const fn of undo.splice(0)) fn();
  };
}

function orientationAngle(): number {
  const legacy = (window as { orientation?: number }).orientation;
  return typeof legacy === "number" ? legacy : (window.screen.orientation?.angle ?? 0);
}
