import { Button } from "../components/button";
import { Input } from "../components/input";
import { ButtonCore } from "@/domain/ui/button";
import { InputCore } from "@/domain/ui/input";
import type { ScreenProps } from "./types";

type FormProps = {
  app: ScreenProps["app"];
  heading: string;
  label: string;
  testid: string;
  press: (button: ButtonCore) => Promise<void>;
};

/** The card with the e-mail and password fields and one button; Enter in a field presses it. */
function SignInForm(props: FormProps) {
  const $user = props.app.$user;
  const $email = new InputCore({ defaultValue: "", placeholder: "请输入邮箱", onChange: (v) => $user.inputEmail(v) });
  const $password = new InputCore({
    defaultValue: "",
    type: "password",
    placeholder: "请输入密码",
    onChange: (v) => $user.inputPassword(v),
  });
  const $btn: ButtonCore = new ButtonCore({ onClick: () => void props.press($btn) });
  return (
    <div data-testid={props.testid} class="flex h-screen w-full items-center justify-center bg-[#f8f9fa]">
      <form class="w-[480px] rounded-xl bg-white p-12">
        <h1 class="text-center text-4xl font-normal">{props.heading}</h1>
        <div class="mt-16" data-testid="email">
          <Input store={$email} />
        </div>
        <div class="mt-4" data-testid="password">
          <Input store={$password} />
        </div>
        <div class="mt-4">
          <Button store={$btn} class="w-full">
            {props.label}
          </Button>
        </div>
      </form>
    </div>
  );
}

export function LoginScreen(props: ScreenProps) {
  return (
    <SignInForm
      app={props.app}
      heading="管理后台登录"
      label="登录"
      testid="login-screen"
      press={async ($btn) => {
        // Every tip comes from login itself and from the request hook.
        $btn.setLoading(true);
        await props.app.$user.login();
        $btn.setLoading(false);
      }}
    />
  );
}

export function RegisterScreen(props: ScreenProps) {
  return (
    <SignInForm
      app={props.app}
      heading="管理员注册"
      label="注册"
      testid="register-screen"
      press={async ($btn) => {
        $btn.setLoading(true);
        const r = await props.app.$user.register();
        $btn.setLoading(false);
        props.app.tip({ text: [r.error ? r.error.message : "注册成功"] });
      }}
    />
  );
}

export function NotFoundScreen() {
  return <div data-testid="notfound-screen">Not Found</div>;
}
