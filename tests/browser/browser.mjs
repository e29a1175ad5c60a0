// tests/browser/browser.mjs: shared pieces of the browser tests. A demo hub-server of its own on
// 127.0.0.1 port 0, the system's chromium driven by playwright-core, every console error and page
// error of the page collected, and screenshots saved in the build folder.
import { spawn, execFileSync } from "node:child_process";
import { mkdirSync, mkdtempSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { createInterface } from "node:readline";
import { chromium } from "playwright-core";

export const PASSWORD = "web-" + Math.random().toString(16).slice(2, 10);

export function expect(condition, message) {
  if (!condition) throw new Error(message);
}

// The chromium of the system: KSH_CHROMIUM, else the first chromium on PATH.
function chromiumPath() {
  if (process.env.KSH_CHROMIUM) return process.env.KSH_CHROMIUM;
  for (const name of ["chromium", "chromium-browser"]) {
    try {
      return execFileSync("sh", ["-c", "command -v " + name], { encoding: "utf8" }).trim();
    } catch (e) { /* try the next name */ }
  }
  throw new Error("no chromium on PATH (scripts/setup installs it; KSH_CHROMIUM names another)");
}

export class DemoHub {
  constructor(server) {
    this.work = mkdtempSync(join(tmpdir(), "hub-browser-"));
    this.proc = spawn(server, ["--demo", "--workdir", this.work, "--listen", "127.0.0.1:0"], {
      env: { ...process.env, KSH_DEMO_PASSWORD: PASSWORD }, stdio: ["ignore", "pipe", "ignore"],
    });
    this.exited = new Promise((resolve) => this.proc.on("exit", (code, signal) => resolve(code ?? signal)));
  }

  // Waits for the announcement line and takes the port from it.
  async started() {
    const lines = createInterface({ input: this.proc.stdout });
    const timer = setTimeout(() => this.proc.kill("SIGKILL"), 30000);
    for await (const line of lines) {
      const match = /http:\/\/127\.0\.0\.1:(\d+)\/soap\//.exec(line);
      if (match) {
        clearTimeout(timer);
        this.url = match[0];
        this.lines = lines;  // keep reading so the pipe never fills
        lines.on("line", () => {});
        return this;
      }
    }
    throw new Error("hub-server ended without announcing its address");
  }

  async stop() {
    if (this.proc.exitCode !== null || this.proc.signalCode !== null) return this.exited;
    this.proc.kill("SIGTERM");
    const timer = setTimeout(() => this.proc.kill("SIGKILL"), 20000);
    const status = await this.exited;
    clearTimeout(timer);
    return status;
  }

  remove() {
    rmSync(this.work, { recursive: true, force: true });
  }
}

// Runs one test: a hub, a browser page (options: viewport, colorScheme), the test body, and at the
// end a check that the page logged no error. allowed lists console messages a test provokes on
// purpose (a refused connection).
export async function run(server, shots, body, options = {}) {
  mkdirSync(shots, { recursive: true });
  const hub = await new DemoHub(server).started();
  const args = ["--disable-gpu", "--disable-quic", "--no-first-run", "--disable-background-networking",
                "--disable-component-update", "--disable-sync"];
  if (process.getuid?.() === 0) args.push("--no-sandbox");  // chromium refuses to start as root otherwise
  const browser = await chromium.launch({ executablePath: chromiumPath(), headless: true, args });
  const errors = [];
  try {
    const context = await browser.newContext({
      viewport: options.viewport || { width: 1280, height: 900 },
      colorScheme: options.colorScheme || "light",
    });
    const page = await context.newPage();
    page.on("console", (message) => {
      if (message.type() !== "error") return;
      const text = message.text() + (message.location()?.url ? " (" + message.location().url + ")" : "");
      if (!(options.allowed || []).some((pattern) => pattern.test(text))) errors.push(text);
    });
    page.on("pageerror", (error) => errors.push("page error: " + error.message));
    page.on("response", (r) => { if (r.status() >= 400) errors.push("HTTP " + r.status() + " " + r.url()); });
    page.setDefaultTimeout(15000);
    await body({ hub, page, shot: (name, fullPage = true) => page.screenshot({ path: join(shots, name + ".png"), fullPage }) });
    expect(errors.length === 0, "console errors: " + JSON.stringify(errors));
  } finally {
    await browser.close();
    const status = await hub.stop();
    hub.remove();
    expect(status === 0 || options.stopsServer, "hub-server ended with " + status);
  }
}
