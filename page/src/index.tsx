import { render } from "solid-js/web";
import { createPage } from "./app/page";
import { makeRoot } from "./app/root";
import "./index.css";

const Root = makeRoot(createPage());
const element = document.getElementById("root");
if (element) render(() => <Root />, element);
