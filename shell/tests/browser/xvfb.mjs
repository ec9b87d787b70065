// A private Xvfb for tests that drive real windows. The server picks a free display itself
// (-displayfd) and names it once it accepts clients, so tests started side by side never race
// for a number, and nothing waits a fixed time on a busy machine.

import { spawn } from "node:child_process";

export function startXvfb({ screen = "1280x800x24", timeoutMs = 30000 } = {}) {
  return new Promise((resolve, reject) => {
    const server = spawn("Xvfb", ["-displayfd", "3", "-screen", "0", screen, "-nolisten", "tcp"], {
      stdio: ["ignore", "ignore", "ignore", "pipe"],
    });
    let said = "";
    const fail = (why) => {
      clearTimeout(timer);
      if (server.exitCode === null) server.kill();
      reject(new Error(`Xvfb: ${why}`));
    };
    const timer = setTimeout(() => fail(`no display in ${timeoutMs} ms`), timeoutMs);
    server.on("error", (e) => fail(e.message));
    server.on("exit", (code) => fail(`exited (${code}) before it named a display`));
    server.stdio[3].on("data", (chunk) => {
      said += chunk.toString();
      const m = /^(\d+)\n/.exec(said);
      if (!m) return;
      clearTimeout(timer);
      server.removeAllListeners("exit");
      server.stdio[3].destroy();
      resolve({ server, display: `:${m[1]}` });
    });
  });
}
