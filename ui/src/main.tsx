import { render } from "preact";
import { App } from "./App";
import { normaliseStartPath } from "./router";
import "./styles.css";

normaliseStartPath();
render(<App />, document.getElementById("root")!);
