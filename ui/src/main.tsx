import { render } from "preact";
import { App } from "./App";
import { startCatchUp } from "./catalogue";
import { normaliseStartPath } from "./router";
import "./styles.css";

normaliseStartPath();
render(<App />, document.getElementById("root")!);
// Once the window shows the page: what interrupted runs left is taken up in the background.
startCatchUp();
