import { BaseDomain, type Handler } from "../base";
import { RequestCore } from "../request/core";
import type { HttpClientCore } from "../request/http_client";
import type { RequestService } from "../request/service";
import { Result } from "../result";

export const UserEvents = {
  Tip: 0,
  Error: 1,
  Login: 2,
  Logout: 3,
  Expired: 4,
  StateChange: 5,
} as const;

export type UserRecord = { id: string; username: string; avatar: string; token: string };
export type UserValues = { email?: string; password?: string };

type UserCoreEvents = {
  [UserEvents.Tip]: void;
  [UserEvents.Error]: unknown;
  [UserEvents.Login]: UserRecord;
  [UserEvents.Logout]: void;
  [UserEvents.Expired]: void;
  [UserEvents.StateChange]: UserRecord;
};

/** The sign-in requests, built by the page's RequestService. */
export function makeUserServices(service: RequestService) {
  return {
    login: (body: { email: string; password: string }) => service.post<UserRecord>("/api/admin/user/login", body),
    register: (body: { email: string; password: string }) =>
      service.post<UserRecord>("/api/admin/user/register", body),
    validate: (token: string) => service.post<null>("/api/admin/user/validate", { token }),
    fetchProfile: () => service.get<unknown>("/api/admin/user/profile"),
  };
}

export type UserServices = ReturnType<typeof makeUserServices>;

export type UserCoreOptions = {
  user: Partial<UserRecord>;
  client: HttpClientCore;
  services: UserServices;
};

function text(value: unknown, fallback: string) {
  return typeof value === "string" ? value : fallback;
}

/** Who is signed in, and the sign-in and registration requests. */
export class UserCore extends BaseDomain<UserCoreEvents> {
  unique_id = "UserCore";
  name = "UserCore";
  readonly Events = UserEvents;
  id = "";
  username = "Anonymous";
  avatar = "";
  token = "";
  isLogin = false;
  values: UserValues = {};
  #client: HttpClientCore;
  #services: UserServices;

  constructor(options: UserCoreOptions) {
    super();
    this.#client = options.client;
    this.#services = options.services;
    this.take(options.user ?? {});
    this.isLogin = this.token !== "";
  }

  get state(): UserRecord {
    return { id: this.id, username: this.username, avatar: this.avatar, token: this.token };
  }

  inputEmail(value: string) {
    this.values = { ...this.values, email: value };
  }

  inputPassword(value: string) {
    this.values = { ...this.values, password: value };
  }

  login() {
    return this.signIn(this.#services.login, "登录失败");
  }

  register() {
    return this.signIn(this.#services.register, "注册失败");
  }

  logout() {
    this.isLogin = false;
    this.emit(UserEvents.Logout);
  }

  async validate(): Promise<Result<null>> {
    if (!this.token) {
      this.emit(UserEvents.Expired);
      return Result.Err("缺少 token");
    }
    const r = await this.request(this.#services.validate).run(this.token);
    if (r.error) {
      if (r.error.code === 900) {
        this.isLogin = false;
        this.emit(UserEvents.Expired);
      }
      return Result.Err(r.error);
    }
    return Result.Ok(null);
  }

  async fetchProfile(): Promise<Result<unknown>> {
    if (!this.isLogin) return Result.Err("请先登录");
    return this.request(this.#services.fetchProfile).run();
  }

  onLogin(handler: Handler<UserRecord>) {
    return this.on(UserEvents.Login, handler);
  }
  onLogout(handler: Handler<void>) {
    return this.on(UserEvents.Logout, handler);
  }
  onExpired(handler: Handler<void>) {
    return this.on(UserEvents.Expired, handler);
  }
  onError(handler: Handler<unknown>) {
    return this.on(UserEvents.Error, handler);
  }

  private async signIn(service: UserServices["login"], failure: string): Promise<Result<UserRecord>> {
    const { email, password } = this.values;
    if (!email) return Result.Err(this.tip({ text: ["请输入邮箱"] }));
    if (!password) return Result.Err(this.tip({ text: ["请输入密码"] }));
    const r = await this.request(service).run({ email, password });
    if (r.error) {
      this.tip({ text: [failure, r.error.message] });
      return Result.Err(r.error);
    }
    const data = (r.data ?? {}) as Partial<UserRecord>;
    if (typeof data.token !== "string" || data.token === "") {
      // A reply without a token signs nobody in; saying so beats a session that cannot work.
      const message = "缺少 token";
      this.tip({ text: [failure, message] });
      return Result.Err(message);
    }
    this.values = {};
    this.isLogin = true;
    this.take(data);
    this.emit(UserEvents.Login, this.state);
    return Result.Ok(r.data);
  }

  private request<S extends (...args: any[]) => any>(service: S) {
    return new RequestCore(service, { client: this.#client });
  }

  private take(record: Partial<UserRecord>) {
    this.id = text(record.id, this.id);
    this.username = text(record.username, this.username);
    this.avatar = text(record.avatar, this.avatar);
    this.token = text(record.token, this.token);
  }
}
