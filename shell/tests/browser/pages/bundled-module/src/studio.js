// One module of its own; the engine stays a file of its own beside it.
import { label } from "./label.js";

export async function start() {
  const { engine } = await import("./engine.js");
  document.getElementById("app").textContent = label + " " + engine;
}
