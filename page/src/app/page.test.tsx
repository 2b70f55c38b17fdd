import { fireEvent, render, screen } from "@solidjs/testing-library";
import { afterEach, beforeEach, describe, expect, it, onTestFinished, vi } from "vitest";
import { layOut } from "@/test/layout";
import { onRequestCreated } from "@/domain/request/core";
import { installFakeBridge, type FakeBridge } from "@/test/fake-bridge";
import { createPage, type Page } from "./page";
import { makeRoot } from "./root";

const ok = (data: unknown = null) => JSON.stringify({ code: 0, data, msg: "" });

let page: Page | null = null;
let bridge: FakeBridge;

/** Starts the whole page at an address, against the fake shell. */
function start(address: string, answers: Parameters<typeof installFakeBridge>[0] = {}) {
  window.history.replaceState(null, "", address);
  bridge = installFakeBridge({
    fetch_file_profile: () => ok({ file_type: "Directory" }),
    watch_folder: () => ok(),
    cancel_watch_folder: () => ok(),
    ...answers,
  });
  page = createPage();
  const Root = makeRoot(page);
  render(() => <Root />);
  return page;
}

/** The lines the toast shows now. */
function toast() {
  const box = document.body.querySelector(".bg-black.text-white");
  return box ? [...box.children].map((row) => row.textContent) : [];
}

const address = () => window.location.pathname + window.location.search;

beforeEach(() => {
  localStorage.clear();
  document.title = "tallowby";
});

afterEach(() => {
  page?.disconnect();
  page = null;
  onRequestCreated(null);
});

describe("start-up", () => {
  it.each([
    { from: "/", to: "/home/index", title: "Glimmerdock - Home", shows: "watch-screen" },
    { from: "/home", to: "/home/index", title: "Glimmerdock - Home", shows: "watch-screen" },
    { from: "/home/index?x=1", to: "/home/index?x=1", title: "Glimmerdock - Home", shows: "watch-screen" },
    { from: "/login", to: "/login", title: "登录", shows: "login-screen" },
    { from: "/register", to: "/register", title: "注册", shows: "register-screen" },
    { from: "/nowhere", to: "/notfound", title: "404", shows: "notfound-screen" },
  ])("at $from shows $shows at $to titled $title", async ({ from, to, title, shows }) => {
    start(from);
    expect(screen.getByText("正在加载")).toBeTruthy();
    await vi.waitFor(() => expect(screen.queryByText("正在加载")).toBeNull());
    expect(screen.getByTestId(shows)).toBeTruthy();
    expect(address()).toBe(to);
    expect(document.title).toBe(title);
    if (shows === "watch-screen") expect(screen.getByTestId("home-layout")).toBeTruthy();
  });

  it("a stored user with a token is signed in, with no Authorization header", () => {
    localStorage.setItem("global", JSON.stringify({ user: { id: "1", username: "ann", token: "t", avatar: "" } }));
    const { user, client } = start("/");
    expect(user.isLogin).toBe(true);
    expect(client.headers).toEqual({});
  });
});

describe("links", () => {
  it.each([
    { href: "/login", to: "/login", tip: [] as string[] },
    { href: "/nowhere", to: "/home/index", tip: ["没有匹配的页面"] },
  ])("a click on $href goes to $to", async ({ href, to, tip }) => {
    start("/");
    await vi.waitFor(() => expect(screen.getByTestId("watch-screen")).toBeTruthy());
    const link = document.createElement("a");
    link.setAttribute("href", href);
    document.body.appendChild(link);
    fireEvent.click(link);
    link.remove();
    expect(address()).toBe(to);
    expect(toast()).toEqual(tip);
  });
});

describe("the watch flow through the whole page", () => {
  beforeEach(() => {
    vi.useFakeTimers();
  });

  it("drop, start, changes newest first, stop", async () => {
    const restore = layOut();
    onTestFinished(restore);
    start("/");
    await vi.advanceTimersByTimeAsync(0);
    const zone = screen.getByTestId("drop-zone");
    bridge.fire("drag-enter", null);
    expect(zone.dataset.hovering).toBe("true");
    bridge.fire("drag-drop", { paths: ["/data"] });
    expect(zone.dataset.hovering).toBe("false");
    expect(screen.queryByTestId("drop-hint")).toBeNull();
    expect(screen.queryByTestId("folder-block")).toBeNull();
    await vi.advanceTimersByTimeAsync(800);
    expect(screen.getByTestId("folder-path").textContent).toBe("/data");
    const button = screen.getByRole("button", { name: "开始监听" });

    fireEvent.click(button);
    await vi.advanceTimersByTimeAsync(400);
    expect(screen.getByTestId("button-spinner")).toBeTruthy();
    await vi.advanceTimersByTimeAsync(400);
    expect(screen.queryByTestId("button-spinner")).toBeNull();
    expect(button.textContent).toBe("停止监听");
    expect(toast()).toEqual(["开始监听", "/data"]);

    bridge.fire("data", { change_type: "创建文件/文件夹", paths: ["/data/a"] });
    bridge.fire("data", { change_type: "", paths: ["/data/ignored"] });
    bridge.fire("data", { change_type: "修改文件名称", paths: ["/data/a", "/data/b"] });
    await vi.advanceTimersByTimeAsync(20);
    const types = screen.getAllByTestId("change-type").map((e) => e.textContent);
    expect(types).toEqual(["修改文件名称", "创建文件/文件夹"]);
    expect(screen.getAllByTestId("change-time")[0].textContent).toMatch(/^\d{4}\/\d{2}\/\d{2} \d{2}:\d{2}:\d{2}$/);

    fireEvent.click(button);
    await vi.advanceTimersByTimeAsync(800);
    expect(button.textContent).toBe("开始监听");
    expect(toast()).toEqual(["已停止监听", "/data"]);
    // The kept sound and ignore choices, and the command line's folder, are asked for at start-up.
    expect(bridge.calls.map((c) => c.command)).toEqual([
      "set_change_sound",
      "set_ignore_patterns",
      "start_arguments",
      "fetch_file_profile",
      "watch_folder",
      "cancel_watch_folder",
    ]);
  });

  it("a failure with code 900 tips the host's message and opens sign-in", async () => {
    start("/", { fetch_file_profile: () => JSON.stringify({ code: 900, data: null, msg: "请重新登录" }) });
    await vi.advanceTimersByTimeAsync(0);
    bridge.fire("drag-drop", { paths: ["/data"] });
    await vi.advanceTimersByTimeAsync(800);
    expect(toast()).toEqual(["请重新登录"]);
    expect(address()).toBe("/login");
    expect(document.title).toBe("登录");
  });
});

describe("sign-in screens", () => {
  beforeEach(() => {
    vi.useFakeTimers();
  });

  function type(testid: string, value: string) {
    const field = screen.getByTestId(testid).querySelector("input")!;
    fireEvent.input(field, { target: { value } });
  }

  it("登录 asks for the e-mail, then the password, then ends in 未知错误 with the spinner on for 800 ms", async () => {
    start("/login");
    await vi.advanceTimersByTimeAsync(0);
    const button = screen.getByRole("button", { name: "登录" });
    fireEvent.click(button);
    expect(toast()).toEqual(["请输入邮箱"]);
    await vi.advanceTimersByTimeAsync(0);
    type("email", "ann@example.com");
    fireEvent.click(button);
    expect(toast()).toEqual(["请输入密码"]);
    await vi.advanceTimersByTimeAsync(0);
    expect(bridge.calls).toEqual([]);

    type("password", "secret");
    fireEvent.click(button);
    fireEvent.click(button);
    await vi.advanceTimersByTimeAsync(799);
    expect(screen.getByTestId("button-spinner")).toBeTruthy();
    await vi.advanceTimersByTimeAsync(1);
    expect(screen.queryByTestId("button-spinner")).toBeNull();
    expect(toast()).toEqual(["登录失败", "未知错误"]);
    expect(bridge.calls).toEqual([
      { command: "/api/admin/user/login", args: { email: "ann@example.com", password: "secret" } },
    ]);
  });

  it("注册 refused ends with the screen's own tip 未知错误", async () => {
    start("/register");
    await vi.advanceTimersByTimeAsync(0);
    type("email", "ann@example.com");
    type("password", "secret");
    fireEvent.click(screen.getByRole("button", { name: "注册" }));
    await vi.advanceTimersByTimeAsync(800);
    expect(toast()).toEqual(["未知错误"]);
  });

  it("a successful sign-in stores the user, sets the header and opens the watch screen", async () => {
    const record = { id: "7", username: "ann", avatar: "", token: "tok" };
    const { client } = start("/login", { "/api/admin/user/login": () => ok(record) });
    await vi.advanceTimersByTimeAsync(0);
    type("email", "ann@example.com");
    type("password", "secret");
    fireEvent.click(screen.getByRole("button", { name: "登录" }));
    await vi.advanceTimersByTimeAsync(800);
    expect(address()).toBe("/home/index");
    expect(screen.getByTestId("watch-screen")).toBeTruthy();
    expect(client.headers).toEqual({ Authorization: "tok" });
    await vi.advanceTimersByTimeAsync(100);
    expect(JSON.parse(localStorage.getItem("global")!).user).toEqual(record);
  });
});
