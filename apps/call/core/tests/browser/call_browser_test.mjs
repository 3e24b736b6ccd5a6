// Call with real guests: the engine (call_engine_driver, real WebRTC peers
// and outputs) and Debian's headless chromium (playwright-core) joining
// through the invite links, inside a private network namespace made for the
// test: WebRTC ignores loopback, so a veth pair on a private subnet carries
// the default route and the host candidates.
//   node call_browser_test.mjs DRIVER CASE RELAY
// CASE: connect | waiting | tones | relay. Exit 77: skipped (no namespace).
import assert from "node:assert/strict";
import { execFileSync, spawn, spawnSync } from "node:child_process";
import fs from "node:fs";
import os from "node:os";
import path from "node:path";
import readline from "node:readline";

import { enterNetworkNamespace } from "./netns.mjs";

const [driverPath, caseName, relayPath] = process.argv.slice(2);
const SKIP = 77;
const chromiumPath = process.env.TAVLIN_CHROMIUM || "/usr/bin/chromium";
// The namespace's own address; the other end of the pair has none.
const ADDR = "10.213.7.1";

if (!driverPath || !caseName) {
  console.error("usage: node call_browser_test.mjs DRIVER CASE RELAY");
  process.exit(2);
}

// ---- into a network namespace of our own --------------------------------------

enterNetworkNamespace(ADDR);

// ---- helpers ------------------------------------------------------------------

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
// Run last to first when the case ends, however it ends.
const cleanups = [];
const work = fs.mkdtempSync(path.join(os.tmpdir(), "call-browser-"));

async function waitFor(what, check, timeoutMs = 20000) {
  const end = Date.now() + timeoutMs;
  let last;
  for (;;) {
    last = await check();
    if (last) return last;
    if (Date.now() > end) throw new Error("timed out waiting for " + what);
    await sleep(200);
  }
}

function gst(pipeline) {
  execFileSync("gst-launch-1.0", ["-q", ...pipeline.split(" ")], { stdio: ["ignore", "ignore", "inherit"] });
}

// Fake camera (640x360 moving ball) and microphone (a steady sine) files.
function cameraFile() {
  const file = path.join(work, "camera.y4m");
  if (!fs.existsSync(file)) {
    gst(`videotestsrc num-buffers=30 pattern=ball ! video/x-raw,format=I420,width=640,height=360,framerate=15/1 ` +
      `! y4menc ! filesink location=${file}`);
  }
  return file;
}
function toneFile(freq) {
  const file = path.join(work, `tone${freq}.wav`);
  gst(`audiotestsrc num-buffers=100 samplesperbuffer=960 freq=${freq} volume=0.5 ` +
    `! audio/x-raw,format=S16LE,rate=48000,channels=1 ! wavenc ! filesink location=${file}`);
  return file;
}

// Whether a UDP socket is bound to the port (SRT listeners).
function udpBound(port) {
  const out = execFileSync("ss", ["-H", "-u", "-a", "-n", `sport = :${port}`], { encoding: "utf8" });
  return out.trim().length > 0;
}

// The engine on commands from standard input, one JSON answer per command.
class Driver {
  constructor() {
    this.proc = spawn(driverPath, [], {
      stdio: ["pipe", "pipe", "inherit"],
      env: { ...process.env, TAVLIN_TEST_NO_STUN: "1" },
    });
    this.answers = [];
    this.waiting = [];
    this.exited = new Promise((resolve) => this.proc.once("exit", resolve));
    this.code = null;
    this.exited.then((code) => { this.code = code; });
    cleanups.push(() => { if (this.code === null) this.proc.kill("SIGKILL"); });
    readline.createInterface({ input: this.proc.stdout }).on("line", (line) => {
      const w = this.waiting.shift();
      if (w) w(line);
      else this.answers.push(line);
    });
  }
  async cmd(text) {
    this.proc.stdin.write(text + "\n");
    const line = this.answers.length ? this.answers.shift()
      : await Promise.race([
        new Promise((resolve) => this.waiting.push(resolve)),
        this.exited.then((code) => { throw new Error(`driver exited (${code}) during "${text}"`); }),
      ]);
    const answer = JSON.parse(line);
    if (!answer.ok) throw new Error(`"${text}": ${answer.error}`);
    return answer;
  }
  async slots() { return (await this.cmd("slots")).slots; }
  async status() { return this.cmd("status"); }
  async quit() {
    this.proc.stdin.end("quit\n");
    const timer = setTimeout(() => this.proc.kill("SIGKILL"), 20000);
    const code = await this.exited;
    clearTimeout(timer);
    return code;
  }
}

async function startEngine(settings) {
  const driver = new Driver();
  await driver.cmd("start " + JSON.stringify(settings));
  const s = await waitFor("the server to be online", async () => {
    const st = await driver.status();
    if (st.status === "Error") throw new Error("server error: " + st.text);
    return st.status === "Online" && st;
  });
  assert.equal(s.status, "Online");
  return driver;
}

let chromium;
async function launch(audioFile) {
  ({ chromium } = await import("playwright-core"));
  const args = [
    "--headless", "--no-sandbox", "--disable-gpu", "--disable-quic", "--no-first-run",
    "--disable-background-networking", "--disable-component-update", "--disable-sync",
    "--disable-default-apps", "--disable-extensions",
    "--use-fake-device-for-media-stream", "--use-fake-ui-for-media-stream",
    `--use-file-for-fake-video-capture=${cameraFile()}`,
    "--autoplay-policy=no-user-gesture-required",
    "--disable-features=WebRtcHideLocalIpsWithMdns",
  ];
  if (audioFile) args.push(`--use-file-for-fake-audio-capture=${audioFile}`);
  // playwright gives every launch a fresh temporary profile.
  const browser = await chromium.launch({ executablePath: chromiumPath, args, headless: true });
  cleanups.push(() => browser.close());
  return browser;
}

// Opens an invite link and joins under `name`.
async function join(browser, link, name) {
  const context = await browser.newContext({ ignoreHTTPSErrors: true, viewport: { width: 1100, height: 760 } });
  const page = await context.newPage();
  page.on("pageerror", (e) => console.error("page error:", e.message));
  try {
    await page.goto(link);
  } catch (e) {
    // Chromium's own view of the interfaces settling after start-up.
    if (!String(e.message).includes("ERR_NETWORK_CHANGED")) throw e;
    await sleep(500);
    await page.goto(link);
  }
  await page.waitForFunction(() => document.getElementById("camSel").options.length > 0);
  await page.fill("#name", name);
  await page.click("#joinBtn");
  return page;
}

const statusText = (page) => page.textContent("#status").then((s) => s.trim());

async function connected(page) {
  await page.waitForFunction(() => document.getElementById("status").textContent.trim() === "You're connected",
    null, { timeout: 30000 });
}

// The picture the page receives, once it has one.
async function remoteSize(page) {
  await page.waitForFunction(() => document.getElementById("remote").videoWidth > 0, null, { timeout: 20000 });
  return page.evaluate(() => {
    const v = document.getElementById("remote");
    return [v.videoWidth, v.videoHeight];
  });
}

async function slotConnected(driver, slot) {
  return waitFor(`slot ${slot} connected with incoming data`, async () => {
    const s = (await driver.slots())[slot];
    return s.link_state === "Connected" && s.stats && s.stats.in_kbps > 0 && s;
  });
}

function discover(file) {
  return execFileSync("gst-discoverer-1.0", [file], { encoding: "utf8" });
}

// ---- the cases ----------------------------------------------------------------

const cases = {};

// Waiting room off: the guest is live at once, sees Call's 1280x720 picture,
// and the slot shows the guest's camera arriving. A recording gets a
// duration; a reload keeps the SRT output; leaving for longer than the
// rejoin period stops it.
cases.connect = async () => {
  const driver = await startEngine({ waiting_room: false, record_dir: path.join(work, "rec") });
  const browser = await launch(toneFile(440));
  {
    const link = (await driver.slots())[0].link;
    assert.match(link, new RegExp(`^https://${ADDR.replaceAll(".", "\\.")}:8443/\\?r=`));
    const page = await join(browser, link, "Ana");
    await connected(page);
    assert.deepEqual(await remoteSize(page), [1280, 720]);
    const slot = await slotConnected(driver, 0);
    assert.equal(slot.name, "Ana");
    assert.equal(slot.waiting, false);
    assert.deepEqual(slot.stats.size, [640, 360]);
    assert.equal(slot.srt_url, "srt://127.0.0.1:9001");
    assert.ok(udpBound(9001), "an SRT listener on 9001");

    // A recording of the guest.
    await driver.cmd("record 0 on");
    await waitFor("the recording to run", async () => (await driver.slots())[0].recording, 10000);
    await sleep(2500);
    await driver.cmd("record 0 off");
    const rec = path.join(work, "rec");
    const file = await waitFor("the recording", async () => {
      const files = fs.existsSync(rec) ? fs.readdirSync(rec) : [];
      return files.length === 1 && files[0];
    });
    assert.match(file, /_guest1_Ana\.mp4$/);
    let info = "";
    const seconds = await waitFor("a duration", async () => {
      info = discover(path.join(rec, file));
      const m = /Duration: (\d+):(\d\d):(\d\d\.\d+)/.exec(info);
      return m && Number(m[1]) * 3600 + Number(m[2]) * 60 + Number(m[3]);
    }, 20000).catch((e) => { throw new Error(e.message + ": " + info); });
    console.log(`recorded ${seconds} s of the guest`);
    assert.ok(seconds > 0.5 && seconds < 10, `recorded ${seconds} s`);
    assert.match(info, /H\.264/);

    // A reload: the guest leaves and comes back; the output keeps running.
    await page.reload();
    await page.waitForFunction(() => document.getElementById("camSel").options.length > 0);
    await waitFor("the guest to have left", async () => (await driver.slots())[0].link_state === null);
    assert.ok(udpBound(9001), "9001 still bound after the guest left");
    await page.click("#joinBtn");
    await connected(page);
    assert.deepEqual(await remoteSize(page), [1280, 720]);
    await slotConnected(driver, 0);
    assert.ok(udpBound(9001), "9001 still bound after the rejoin");
    assert.equal((await driver.slots())[0].srt_url, "srt://127.0.0.1:9001");

    // Gone for good: within the rejoin period the output stays, after it
    // housekeeping stops it.
    await page.context().close();
    await waitFor("the slot to be free", async () => (await driver.slots())[0].link_state === null);
    await driver.cmd("advance 100");
    await sleep(2500);
    assert.ok(udpBound(9001), "9001 bound 100 s after the guest left");
    await driver.cmd("advance 21");
    await waitFor("the SRT output to stop", async () => !udpBound(9001) && (await driver.slots())[0].srt_url === null,
      10000);
  }
  await browser.close();
  assert.equal(await driver.quit(), 0);
};

// Waiting room on: nothing is sent out for the guest until it is admitted;
// then its SRT stream carries H.264 1280x720 at 30 fps with sound. Reject
// and hang up reach the guest pages.
cases.waiting = async () => {
  const driver = await startEngine({ waiting_room: true });
  const browser = await launch(toneFile(440));
  {
    const page = await join(browser, (await driver.slots())[0].link, "Bo");
    await page.waitForSelector("#waitBox", { state: "visible" });
    assert.equal(await statusText(page), "You're in the waiting room. The host will let you in shortly.");
    await waitFor("the guest in the waiting room", async () => (await driver.slots())[0].waiting);
    await sleep(1500);
    assert.equal((await driver.slots())[0].srt_url, null);
    assert.equal(udpBound(9001), false, "nothing on 9001 before accept");

    await driver.cmd("accept 0");
    await page.waitForSelector("#waitBox", { state: "hidden" });
    await connected(page);
    await slotConnected(driver, 0);
    assert.equal((await driver.slots())[0].srt_url, "srt://127.0.0.1:9001");
    assert.ok(udpBound(9001));
    const ts = path.join(work, "got.ts");
    // srt-live-transmit ends on its own after the time limit.
    spawnSync("sh", ["-c", `timeout 6 srt-live-transmit -q srt://127.0.0.1:9001 file://con > '${ts}'`], {
      stdio: "inherit",
    });
    assert.ok(fs.statSync(ts).size > 20000, `received ${fs.statSync(ts).size} bytes`);
    const info = discover(ts);
    assert.match(info, /H\.264/, info);
    assert.match(info, /Width: 1280/, info);
    assert.match(info, /Height: 720/, info);
    assert.match(info, /Frame rate: 30\/1/, info);
    assert.match(info, /audio/, info);

    // A second guest turned away from the waiting room; the first hung up,
    // which ends its stream at once.
    const other = await join(browser, (await driver.slots())[1].link, "Cy");
    await waitFor("the second guest waiting", async () => (await driver.slots())[1].waiting);
    await driver.cmd("reject 1");
    await other.waitForSelector("#endView", { state: "visible" });
    assert.equal(await other.textContent("#endTitle").then((t) => t.trim()), "The host did not let you in this time.");
    await driver.cmd("kick 0");
    await page.waitForSelector("#endView", { state: "visible" });
    assert.equal(await page.textContent("#endTitle").then((t) => t.trim()), "The call has ended");
    const after = (await driver.slots())[0];
    assert.equal(after.link_state, null);
    assert.equal(after.srt_url, null);
    await waitFor("9001 to be released", async () => !udpBound(9001), 10000);
  }
  await browser.close();
  assert.equal(await driver.quit(), 0);
};

// Sound levels of the page's received audio at a few frequencies, in dB,
// averaged over about two seconds of FFTs.
async function heard(page, freqs) {
  return page.evaluate(async (freqs) => {
    const video = document.getElementById("remote");
    const context = new AudioContext();
    await context.resume();
    const source = context.createMediaStreamSource(video.srcObject);
    const analyser = context.createAnalyser();
    analyser.fftSize = 8192;
    analyser.smoothingTimeConstant = 0;
    source.connect(analyser);
    const db = new Float32Array(analyser.frequencyBinCount);
    const power = new Float64Array(analyser.frequencyBinCount);
    const rounds = 20;
    for (let i = 0; i < rounds; i++) {
      await new Promise((r) => setTimeout(r, 100));
      analyser.getFloatFrequencyData(db);
      for (let b = 0; b < db.length; b++) power[b] += Math.pow(10, db[b] / 10) / rounds;
    }
    const hz = context.sampleRate / analyser.fftSize;
    const level = (f) => {
      const centre = Math.round(f / hz);
      let p = 0;
      for (let b = centre - 2; b <= centre + 2; b++) p = Math.max(p, power[b]);
      return 10 * Math.log10(p + 1e-30);
    };
    const out = {};
    for (const f of freqs) out[f] = level(f);
    await context.close();
    return out;
  }, freqs);
}

// Two guests sending 440 Hz and 880 Hz: each hears the other one and not
// itself (mix-minus; the return source is a silent colour).
cases.tones = async () => {
  const driver = await startEngine({ waiting_room: false, srt_enabled: false,
    return_source: { Color: { rgba: [20, 40, 60, 255] } } });
  const low = await launch(toneFile(440));
  const high = await launch(toneFile(880));
  {
    const slots = await driver.slots();
    const a = await join(low, slots[0].link, "Low");
    const b = await join(high, slots[1].link, "High");
    await connected(a);
    await connected(b);
    await slotConnected(driver, 0);
    await slotConnected(driver, 1);
    // Let the audio path settle (jitter buffers, decoders).
    await sleep(1500);
    const freqs = [440, 880, 1320, 2000];
    const atA = await heard(a, freqs);
    const atB = await heard(b, freqs);
    console.log("guest 440 hears", JSON.stringify(atA), "guest 880 hears", JSON.stringify(atB));
    assert.ok(atA[880] > -60, `the 880 Hz guest is heard by the other: ${atA[880]} dB`);
    assert.ok(atB[440] > -60, `the 440 Hz guest is heard by the other: ${atB[440]} dB`);
    assert.ok(atA[880] - atA[440] > 30, `the 440 Hz guest does not hear itself: ${JSON.stringify(atA)}`);
    assert.ok(atB[440] - atB[880] > 30, `the 880 Hz guest does not hear itself: ${JSON.stringify(atB)}`);
  }
  await low.close();
  await high.close();
  assert.equal(await driver.quit(), 0);
};

// Relay mode through the relay program on 127.0.0.1: online, a guest
// opening the relay's invite link gets connected, and comes back after
// networking is stopped and started.
cases.relay = async () => {
  assert.ok(relayPath, "the relay program");
  const relay = spawn(relayPath, ["--listen", "127.0.0.1:8090"], { stdio: ["ignore", "inherit", "inherit"] });
  cleanups.push(() => relay.kill("SIGKILL"));
  {
    await waitFor("the relay", async () => {
      try {
        return (await fetch("http://127.0.0.1:8090/languages.json")).ok;
      } catch {
        return false;
      }
    });
    const driver = await startEngine({ mode: "Relay", relay_url: "http://127.0.0.1:8090", waiting_room: false });
    const link = (await driver.slots())[2].link;
    assert.match(link, /^http:\/\/127\.0\.0\.1:8090\/\?r=.*&s=2&t=/);
    const browser = await launch(toneFile(440));
    const page = await join(browser, link, "Cy");
    await connected(page);
    assert.deepEqual(await remoteSize(page), [1280, 720]);
    const slot = await slotConnected(driver, 2);
    assert.equal(slot.name, "Cy");

    // Networking stopped: the page waits for the host; started again: the
    // page, still open, comes back into the call on its own.
    await driver.cmd("network stop");
    await page.waitForFunction(() => document.getElementById("status").textContent.trim() === "Waiting for the host…",
      null, { timeout: 15000 });
    assert.equal((await driver.status()).status, "Stopped");
    await driver.cmd("network start");
    await connected(page);
    await slotConnected(driver, 2);
    await browser.close();
    assert.equal(await driver.quit(), 0);
  }
};

// ---- run ----------------------------------------------------------------------

if (!cases[caseName]) {
  console.error("unknown case " + caseName);
  process.exit(2);
}
const started = Date.now();
try {
  await cases[caseName]();
  console.log(`ok: ${caseName} (${((Date.now() - started) / 1000).toFixed(1)} s)`);
} catch (e) {
  console.error(`FAILED: ${caseName}:`, e);
  process.exitCode = 1;
}
for (const clean of cleanups.reverse()) {
  try {
    await Promise.race([clean(), sleep(10000)]);
  } catch {
    /* already gone */
  }
}
fs.rmSync(work, { recursive: true, force: true });
process.exit(process.exitCode ?? 0);
