// Shared test bed of the browser tests: starts the real console (and the
// vendor stand-in when it is built) on free loopback ports in a temporary run
// directory, and drives Debian's Chromium through playwright-core.
//
//   const bed = await startConsole();            // console + stand-in
//   const browser = await launchBrowser();
//   const page = await browser.newPage();
//   await page.goto(bed.url("/connectservice"));
//   ...
//   await browser.close(); await bed.stop();
//
// The build directory comes from $VELMORA_BUILD (default ./build).
import { spawn } from "node:child_process";
import fs from "node:fs";
import net from "node:net";
import os from "node:os";
import path from "node:path";
import { fileURLToPath } from "node:url";
import { chromium } from "playwright-core";

const here = path.dirname(fileURLToPath(import.meta.url));
export const sourceDir = path.resolve(here, "..", "..");
export const buildDir = path.resolve(process.env.VELMORA_BUILD || path.join(sourceDir, "build"));
export const binDir = path.join(buildDir, "bin");

export const chromiumPath = process.env.VELMORA_CHROMIUM || "/usr/bin/chromium";
export const chromiumArgs = [
  "--no-sandbox",
  "--disable-gpu",
  "--disable-quic",
  "--no-first-run",
  "--disable-background-networking",
  "--disable-component-update",
  "--disable-sync",
];

// Calls fn until it returns a truthy value or the limit passes; returns that
// value, or throws with `what` in the message.
export async function pollUntil(fn, { timeout = 15000, interval = 50, what = "condition" } = {}) {
  const end = Date.now() + timeout;
  let last;
  for (;;) {
    try {
      last = await fn();
      if (last) return last;
    } catch (err) {
      last = err;
    }
    if (Date.now() >= end) {
      throw new Error(`timed out waiting for ${what}` + (last instanceof Error ? `: ${last.message}` : ""));
    }
    await new Promise((r) => setTimeout(r, interval));
  }
}

// A TCP port on 127.0.0.1 that was free a moment ago.
export function freePort() {
  return new Promise((resolve, reject) => {
    const srv = net.createServer();
    srv.unref();
    srv.on("error", reject);
    srv.listen(0, "127.0.0.1", () => {
      const { port } = srv.address();
      srv.close(() => resolve(port));
    });
  });
}

function portOpen(port) {
  return new Promise((resolve) => {
    const sock = net.connect({ port, host: "127.0.0.1" });
    sock.once("connect", () => {
      sock.destroy();
      resolve(true);
    });
    sock.once("error", () => resolve(false));
  });
}

function tomlString(value) {
  return JSON.stringify(String(value));
}

export function settingsText(settings) {
  return Object.entries(settings)
    .map(([k, v]) => `${k} = ${tomlString(v)}\n`)
    .join("");
}

// A child process with its output collected into a file; stop() ends it
// (SIGTERM, then SIGKILL after a bounded wait).
class Child {
  constructor(argv, { cwd, outFile, env }) {
    this.outFile = outFile;
    const out = fs.openSync(outFile, "a");
    this.proc = spawn(argv[0], argv.slice(1), {
      cwd,
      env: { ...process.env, ...env },
      stdio: ["ignore", out, out],
    });
    fs.closeSync(out);
    this.exited = new Promise((resolve) => this.proc.once("exit", (code, sig) => resolve({ code, sig })));
    this.running = true;
    this.exited.then(() => (this.running = false));
  }
  output() {
    try {
      return fs.readFileSync(this.outFile, "utf8");
    } catch {
      return "";
    }
  }
  async stop() {
    if (!this.running) return this.exited;
    this.proc.kill("SIGTERM");
    const timer = setTimeout(() => this.running && this.proc.kill("SIGKILL"), 8000);
    const result = await this.exited;
    clearTimeout(timer);
    return result;
  }
}

async function waitForPort(port, child, what) {
  await pollUntil(
    async () => {
      if (!child.running) throw new Error(`${what} ended early:\n${child.output()}`);
      return portOpen(port);
    },
    { timeout: 20000, what: `${what} on port ${port}` },
  );
}

// Starts the console (and the stand-in, unless options.cloudsim is false or
// it is not built). options.settings are added to the settings file;
// options.env to the console's environment.
// With $VELMORA_E2E_URL set, the console already running there is used.
export async function startConsole(options = {}) {
  if (process.env.VELMORA_E2E_URL) {
    const baseUrl = process.env.VELMORA_E2E_URL.replace(/\/$/, "");
    return { baseUrl, external: true, cloudsim: null, url: (p = "/") => `${baseUrl}${p}`, logText: () => "", stop: async () => {} };
  }
  const consoleBin = path.join(binDir, "velmora-webui");
  if (!fs.existsSync(consoleBin)) {
    throw new Error(`${consoleBin} is missing: build the console first (VELMORA_BUILD=${buildDir})`);
  }
  const runDir = fs.mkdtempSync(path.join(os.tmpdir(), "velmora-e2e-"));
  const settingsPath = path.join(runDir, "velmora-test.toml");
  const children = [];
  const bed = {
    runDir,
    settingsPath,
    cloudsim: null,
    url: (p = "/") => `${bed.baseUrl}${p}`,
    logText: () => {
      try {
        return fs.readFileSync(path.join(runDir, "runtime", "VelmoraWebUI.log"), "utf8");
      } catch {
        return "";
      }
    },
    async stop() {
      for (const c of children.reverse()) await c.stop();
      fs.rmSync(runDir, { recursive: true, force: true });
    },
  };

  try {
    const settings = {};
    const simBin = path.join(binDir, "velmora-cloudsim");
    if (options.cloudsim !== false && fs.existsSync(simBin)) {
      const simPort = await freePort();
      const base = `http://127.0.0.1:${simPort}/`;
      Object.assign(settings, {
        site_api_url: `${base}api/`,
        site_connect_url: `${base}account/`,
        site_pay_url: `${base}pay/`,
        app_home_url: `${base}site/`,
        edition_info_url: `${base}api/developer/client/getEditionInfo`,
        pay_notify_url: `${base}api/v1/Notify/alipayNotify`,
        request_from_url: base,
      });
      Object.assign(settings, options.settings || {});
      fs.writeFileSync(settingsPath, settingsText(settings));
      const sim = new Child([simBin, "--listen", `127.0.0.1:${simPort}`, "--config", settingsPath], {
        cwd: runDir,
        outFile: path.join(runDir, "cloudsim.out"),
        env: {},
      });
      children.push(sim);
      await waitForPort(simPort, sim, "velmora-cloudsim");
      bed.cloudsim = { port: simPort, baseUrl: `http://127.0.0.1:${simPort}`, output: () => sim.output() };
    } else {
      Object.assign(settings, options.settings || {});
      fs.writeFileSync(settingsPath, settingsText(settings));
    }

    const webPort = await freePort();
    const mainPort = await freePort();
    const webui = new Child(
      [consoleBin, `-http-web-port=${webPort}`, `-http-main-port=${mainPort}`, "run", `-config=${settingsPath}`],
      { cwd: runDir, outFile: path.join(runDir, "console.out"), env: options.env || {} },
    );
    children.push(webui);
    await waitForPort(webPort, webui, "velmora-webui");
    bed.webPort = webPort;
    bed.baseUrl = `http://127.0.0.1:${webPort}`;
    bed.output = () => webui.output();
    return bed;
  } catch (err) {
    await bed.stop();
    throw err;
  }
}

// Launches Chromium with a fresh profile. The returned object has newPage()
// (pages of one shared context) and close().
export async function launchBrowser(contextOptions = {}) {
  const profile = fs.mkdtempSync(path.join(os.tmpdir(), "velmora-chromium-"));
  const context = await chromium.launchPersistentContext(profile, {
    executablePath: chromiumPath,
    headless: true,
    args: chromiumArgs,
    viewport: { width: 1366, height: 900 },
    locale: "zh-CN",
    // The kit's opening animations are left out, so that boxes measured
    // right after a dialog opens have their final size.
    reducedMotion: "reduce",
    ...contextOptions,
  });
  return {
    context,
    newPage: () => context.newPage(),
    async close() {
      await context.close();
      fs.rmSync(profile, { recursive: true, force: true });
    },
  };
}

// Records what goes wrong in a page: console errors, uncaught exceptions and
// failed or refused requests.
export function watchPage(page) {
  const problems = [];
  page.on("console", (msg) => {
    if (msg.type() === "error") problems.push(`console: ${msg.text()}`);
  });
  page.on("pageerror", (err) => problems.push(`exception: ${err.message}`));
  page.on("requestfailed", (req) => problems.push(`request failed: ${req.url()} ${req.failure()?.errorText}`));
  page.on("response", (res) => {
    if (res.status() >= 400) problems.push(`HTTP ${res.status()}: ${res.url()}`);
  });
  return problems;
}

// Waits until the kit has run the layout's scripts (popup and template are
// loaded and the template syntax is switched).
export async function kitReady(page) {
  await page.waitForFunction(() => window.popupX && window.templateX && typeof window.vadiziv === "function", null, {
    timeout: 15000,
  });
}

// Signs the browser in as the stand-in's demo user, through the console's
// own sign-in endpoint and hand-over, so that the browser holds the console's
// session cookie. Uses the context's request client, which shares the
// browser's cookies.
export async function signIn(browser, bed, { username = "demo", password = "velmora-demo" } = {}) {
  if (bed.external) return null;
  if (!bed.cloudsim) throw new Error("signing in needs velmora-cloudsim in the build");
  const request = browser.context.request;
  const reply = await request.post(bed.url("/login"), { form: { username, password } });
  const body = await reply.json().catch(() => null);
  if (!body || String(body.errcode) !== "200" || !body.url) {
    throw new Error(`sign-in refused: ${JSON.stringify(body)}`);
  }
  const auth = await request.get(new URL(body.url, bed.url("/")).toString(), { maxRedirects: 0 });
  if (auth.status() >= 400) throw new Error(`hand-over answered ${auth.status()}`);
  return body;
}
