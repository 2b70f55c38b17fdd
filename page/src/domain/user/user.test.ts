import { beforeEach, describe, expect, it, vi } from "vitest";
import { connectHttpClient } from "@/connect/http_client";
import { installFakeBridge } from "@/test/fake-bridge";
import { HttpClientCore } from "../request/http_client";
import { readReply } from "../request/reader";
import { RequestService } from "../request/service";
import { makeUserServices, UserCore, type UserRecord } from "./user";

const signedIn: UserRecord = { id: "7", username: "ann", avatar: "a.png", token: "tok" };
const ok = (data: unknown) => JSON.stringify({ code: 0, data, msg: "" });

function setup(answers: Parameters<typeof installFakeBridge>[0] = {}, user: Partial<UserRecord> = {}) {
  const bridge = installFakeBridge(answers);
  const client = connectHttpClient(new HttpClientCore());
  const $user = new UserCore({
    user: { id: "", username: "anonymous", token: "", avatar: "", ...user },
    client,
    services: makeUserServices(new RequestService({ process: readReply })),
  });
  const tips: string[][] = [];
  $user.onTip((t) => tips.push(t.text));
  const events: string[] = [];
  $user.onLogin(() => events.push("login"));
  $user.onLogout(() => events.push("logout"));
  $user.onExpired(() => events.push("expired"));
  return { bridge, $user, tips, events };
}

async function settled<T>(p: Promise<T>) {
  await vi.advanceTimersByTimeAsync(800);
  return p;
}

beforeEach(() => {
  vi.useFakeTimers();
});

describe("UserCore", () => {
  it.each([
    ["", false],
    ["tok", true],
  ])("with stored token %j is signed in: %s, without any request", (token, isLogin) => {
    const { $user, bridge } = setup({}, { token });
    expect($user.isLogin).toBe(isLogin);
    expect($user.state.token).toBe(token);
    expect(bridge.calls).toEqual([]);
  });

  it.each([
    { op: "login", email: "", password: "", tip: "请输入邮箱" },
    { op: "login", email: "a@b.c", password: "", tip: "请输入密码" },
    { op: "register", email: "", password: "pw", tip: "请输入邮箱" },
  ] as const)("$op with email $email and password $password fails with $tip and sends nothing", async (c) => {
    const { $user, bridge, tips } = setup();
    if (c.email) $user.inputEmail(c.email);
    if (c.password) $user.inputPassword(c.password);
    const r = await $user[c.op]();
    expect(r.error?.message).toBe(c.tip);
    expect(tips).toEqual([[c.tip]]);
    expect(bridge.calls).toEqual([]);
  });

  it.each([
    ["login", "登录失败", "/api/admin/user/login"],
    ["register", "注册失败", "/api/admin/user/register"],
  ] as const)("%s refused by the host tips %s / 未知错误 and keeps the typed values", async (op, title, url) => {
    const { $user, bridge, tips, events } = setup();
    $user.inputEmail("a@b.c");
    $user.inputPassword("pw");
    const r = await settled($user[op]());
    expect(bridge.calls).toEqual([{ command: url, args: { email: "a@b.c", password: "pw" } }]);
    expect(r.error?.message).toBe("未知错误");
    expect(tips).toEqual([[title, "未知错误"]]);
    expect($user.values).toEqual({ email: "a@b.c", password: "pw" });
    expect($user.isLogin).toBe(false);
    expect(events).toEqual([]);
  });

  it("login that succeeds takes the user, empties the values and raises Login", async () => {
    const { $user, events } = setup({ "/api/admin/user/login": () => ok(signedIn) });
    const seen: UserRecord[] = [];
    $user.onLogin((u) => seen.push(u));
    $user.inputEmail("a@b.c");
    $user.inputPassword("pw");
    const r = await settled($user.login());
    expect(r.data).toEqual(signedIn);
    expect(seen).toEqual([signedIn]);
    expect(events).toEqual(["login"]);
    expect($user.isLogin).toBe(true);
    expect($user.values).toEqual({});
  });

  it("a success reply without a token signs nobody in", async () => {
    const { $user, tips, events } = setup({ "/api/admin/user/login": () => ok({ id: "1" }) });
    $user.inputEmail("a@b.c");
    $user.inputPassword("pw");
    const r = await settled($user.login());
    expect(r.error).not.toBeNull();
    expect(tips).toEqual([["登录失败", "缺少 token"]]);
    expect($user.isLogin).toBe(false);
    expect(events).toEqual([]);
  });

  it.each([
    { what: "no token", token: "", reply: null, message: "缺少 token", expired: true, isLogin: false },
    {
      what: "code 900",
      token: "tok",
      reply: JSON.stringify({ code: 900, data: null, msg: "expired" }),
      message: "expired",
      expired: true,
      isLogin: false,
    },
    {
      what: "another failure",
      token: "tok",
      reply: JSON.stringify({ code: 101, data: null, msg: "no" }),
      message: "no",
      expired: false,
      isLogin: true,
    },
  ])("validate with $what fails with $message", async (c) => {
    const answers: Record<string, () => string> = c.reply ? { "/api/admin/user/validate": () => c.reply! } : {};
    const { $user, events } = setup(answers, { token: c.token });
    const r = await settled($user.validate());
    expect(r.error?.message).toBe(c.message);
    expect(events).toEqual(c.expired ? ["expired"] : []);
    expect($user.isLogin).toBe(c.isLogin);
  });

  it("fetchProfile asks nothing while signed out, and logout raises Logout", async () => {
    const { $user, bridge, events } = setup({}, { token: "tok" });
    $user.logout();
    expect(events).toEqual(["logout"]);
    const r = await $user.fetchProfile();
    expect(r.error?.message).toBe("请先登录");
    expect(bridge.calls).toEqual([]);
  });
});
