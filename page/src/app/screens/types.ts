import type { Component } from "solid-js";
import type { ApplicationCore } from "@/domain/app/application";
import type { HistoryCore } from "@/domain/history/history";
import type { HttpClientCore } from "@/domain/request/http_client";
import type { ViewCore } from "@/domain/view/view";
import type { PageStorage } from "../storage";
import type { User } from "../user";

/** The record every screen is created with. */
export type ScreenProps = {
  app: ApplicationCore<User>;
  client: HttpClientCore;
  storage: PageStorage;
  pages: Screens;
  history: HistoryCore;
  view: ViewCore;
};

/** Route name to screen. */
export type Screens = Record<string, Component<ScreenProps>>;
