import { HomeLayout } from "./home-layout";
import { LoginScreen, NotFoundScreen, RegisterScreen } from "./sign-in";
import type { Screens } from "./types";
import { WatchScreen } from "./watch";

/** Route name to screen component. */
export const pages: Screens = {
  "root.home_layout": HomeLayout,
  "root.home_layout.index": WatchScreen,
  "root.login": LoginScreen,
  "root.register": RegisterScreen,
  "root.notfound": NotFoundScreen,
};

export type { ScreenProps, Screens } from "./types";

