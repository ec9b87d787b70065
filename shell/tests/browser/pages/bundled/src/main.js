// Two modules become one classic script.
import { greeting } from "./greeting.js";

const settings = window.pageSettings ?? {};
document.getElementById("out").textContent = greeting(settings.name ?? "世界");
