export const VIEW_HEIGHT = 600;
export const ROW_HEIGHT = 100;

/** jsdom lays nothing out: give the list a height, each row a height, and a working scrollTo. */
export function layOut() {
  const scrollTo = Element.prototype.scrollTo;
  // A browser reports an element's size once it is observed; so does this stand-in.
  class ReportOnObserve {
    constructor(private callback: ResizeObserverCallback) {}
    observe(target: Element) {
      queueMicrotask(() => {
        if (target.isConnected) this.callback([{ target } as ResizeObserverEntry], this as unknown as ResizeObserver);
      });
    }
    unobserve() {}
    disconnect() {}
  }
  window.ResizeObserver = ReportOnObserve as unknown as typeof ResizeObserver;
  Object.defineProperty(HTMLElement.prototype, "clientHeight", {
    configurable: true,
    get(this: HTMLElement) {
      return this.dataset.testid === "change-list" ? VIEW_HEIGHT : 0;
    },
  });
  Object.defineProperty(HTMLElement.prototype, "offsetHeight", {
    configurable: true,
    get(this: HTMLElement) {
      return this.hasAttribute("data-index") ? ROW_HEIGHT : 0;
    },
  });
  Element.prototype.scrollTo = function (this: Element, options?: ScrollToOptions | number) {
    if (typeof options === "object" && options.top !== undefined) this.scrollTop = options.top;
    this.dispatchEvent(new Event("scroll"));
  } as Element["scrollTo"];
  return () => {
    // The own properties shadow jsdom's, which live further up the prototype chain.
    delete (HTMLElement.prototype as { clientHeight?: number }).clientHeight;
    delete (HTMLElement.prototype as { offsetHeight?: number }).offsetHeight;
    Element.prototype.scrollTo = scrollTo;
    delete (window as { ResizeObserver?: unknown }).ResizeObserver;
  };
}

