// Page tests of the guest page: the real relay program on 127.0.0.1, the
// host played from here over a WebSocket (ws), the guest page in Debian's
// headless chromium (playwright-core) with fake camera and microphone.
//   node guest_page_test.mjs /path/to/tavlin-call-relay
import { after, before, test } from "node:test";
import assert from "node:assert/strict";
import { spawn } from "node:child_process";
import net from "node:net";
import { chromium } from "playwright-core";
import WebSocket from "ws";

const relayPath = process.argv[2];
const chromiumPath = process.env.TAVLIN_CHROMIUM || "/usr/bin/chromium";

let relay;
let base;
let browser;

function freePort() {
  return new Promise((resolve, reject) => {
    const srv = net.createServer();
    srv.once("error", reject);
    srv.listen(0, "127.0.0.1", () => {
      const { port } = srv.address();
      srv.close(() => resolve(port));
    });
  });
}

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

// One signalling connection played from the test (the host, or a probe).
class Peer {
  constructor() {
    this.inbox = [];
    this.waiters = [];
  }
  async open() {
    this.ws = new WebSocket(base.replace("http", "ws") + "/ws");
    this.ws.on("message", (data) => {
      const m = JSON.parse(String(data));
      this.inbox.push(m);
      for (const w of [...this.waiters]) w();
    });
    await new Promise((resolve, reject) => {
      this.ws.once("open", resolve);
      this.ws.once("error", reject);
    });
    return this;
  }
  send(m) { this.ws.send(JSON.stringify(m)); }
  // The first message (taken from the inbox) for which `match` holds.
  next(match, timeoutMs = 8000) {
    const pred = typeof match === "string" ? (m) => m.type === match : match;
    return new Promise((resolve, reject) => {
      const look = () => {
        const i = this.inbox.findIndex(pred);
        if (i < 0) return false;
        const [m] = this.inbox.splice(i, 1);
        clearTimeout(timer);
        this.waiters = this.waiters.filter((w) => w !== look);
        resolve(m);
        return true;
      };
      const timer = setTimeout(() => {
        this.waiters = this.waiters.filter((w) => w !== look);
        reject(new Error("no message matching " + String(match) + "; inbox: " + JSON.stringify(this.inbox)));
      }, timeoutMs);
      if (!look()) this.waiters.push(look);
    });
  }
  close() { this.ws?.close(); }
}

let roomSeq = 0;
async function openRoom() {
  const room = `room-${process.pid}-${++roomSeq}`;
  const host = await new Peer().open();
  const slots = [0, 1, 2, 3, 4, 5, 6, 7].map((slot) => ({ slot, token: `tok${slot}` }));
  host.send({ type: "host-join", room, secret: "s", slots, ice_servers: [] });
  await host.next("host-ready");
  return { room, host };
}

async function guestPage(query, options = {}) {
  const context = await browser.newContext({ locale: options.locale || "en-US", viewport: { width: 1100, height: 760 } });
  const page = await context.newPage();
  page.sockets = 0;
  page.on("websocket", () => { page.sockets += 1; });
  await page.goto(`${base}/${query}`);
  // Start is done when the devices have been opened (pickers filled).
  await page.waitForFunction(() => document.getElementById("camSel").options.length > 0);
  return page;
}

const text = (page, selector) => page.textContent(selector).then((s) => s.trim());

before(async () => {
  assert.ok(relayPath, "usage: node guest_page_test.mjs RELAY");
  const port = await freePort();
  relay = spawn(relayPath, ["--listen", `127.0.0.1:${port}`], { stdio: ["ignore", "inherit", "inherit"] });
  base = `http://127.0.0.1:${port}`;
  for (let i = 0; ; i++) {
    try {
      const r = await fetch(base + "/languages.json");
      if (r.ok) break;
    } catch (e) {
      if (i > 100) throw e;
    }
    await sleep(100);
  }
  const args = [
    "--headless", "--disable-gpu", "--disable-background-networking", "--disable-component-update",
    "--disable-sync", "--no-first-run", "--disable-default-apps", "--disable-extensions",
    "--use-fake-device-for-media-stream", "--use-fake-ui-for-media-stream",
    "--disable-features=WebRtcHideLocalIpsWithMdns",
  ];
  if (process.getuid && process.getuid() === 0) args.push("--no-sandbox");
  // playwright makes a fresh temporary profile for each launch.
  browser = await chromium.launch({ executablePath: chromiumPath, args, headless: true });
});

after(async () => {
  await browser?.close();
  relay?.kill();
});

test("loads in the browser's language with its devices", async () => {
  const page = await guestPage("?r=x&s=0&t=y", { locale: "pt-BR" });
  assert.equal(await page.title(), "Tavlin (Zoduzuz)");
  assert.equal(await page.getAttribute("html", "lang"), "pt");
  assert.equal(await page.getAttribute("html", "dir"), "ltr");
  const pt = await (await fetch(base + "/locales/pt.json")).json();
  assert.equal(await text(page, "h1"), pt["call.guest.welcome"]);
  assert.equal(await text(page, "#joinBtn"), pt["call.guest.join"]);
  assert.equal(await page.getAttribute("#langSearch", "placeholder"), pt["common.search_language"]);
  assert.equal(await text(page, "#langName"), "Português");
  assert.ok((await page.locator("#micSel option").count()) > 0, "microphones listed");
  assert.equal(await page.isVisible("#joinError"), false);
  assert.equal(await page.isVisible("#callView"), false);
  await page.context().close();
});

test("an invite without a token shows the invalid-link text and opens no socket", async () => {
  const page = await guestPage("?r=room&s=1");
  await page.click("#joinBtn");
  const en = await (await fetch(base + "/locales/en.json")).json();
  assert.equal(await text(page, "#joinError"), en["call.guest.bad_link"]);
  assert.equal(await page.isVisible("#joinView"), true);
  await sleep(300);
  assert.equal(page.sockets, 0);
  await page.context().close();
});

test("joins, waits in the waiting room, chats and is hung up", async () => {
  const { room, host } = await openRoom();
  const page = await guestPage(`?r=${room}&s=2&t=tok2`);
  await page.click("#joinBtn");
  const joined = await host.next("guest-joined");
  assert.deepEqual(joined, { type: "guest-joined", slot: 2, name: "Guest 3" });
  assert.equal(await page.isVisible("#callView"), true);
  assert.equal(await page.isVisible("#joinView"), false);

  host.send({ type: "signal", slot: 2, payload: { admitted: false, kind: "state", name: null, talkback: true } });
  await page.waitForSelector("#waitBox", { state: "visible" });
  assert.equal(await text(page, "#status"), "You're in the waiting room. The host will let you in shortly.");
  assert.equal(await page.isVisible("#talkBadge"), true);

  // A host line while the chat is closed: badge, toast, plain text.
  const line = '<img src=x onerror="window.__xss=1"><b>Hi</b> ' + "x".repeat(100);
  host.send({ type: "chat", slot: 2, text: line });
  await page.waitForSelector("#unread", { state: "visible" });
  assert.equal(await text(page, "#unread"), "1");
  assert.equal(await page.textContent("#toast"), "Message from the host: " + line.slice(0, 80));
  assert.equal(await page.textContent("#chatList li.host .text"), line);
  assert.equal(await page.locator("#chatList img, #chatList b").count(), 0);

  await page.click("#chatBtn");
  assert.equal(await page.isVisible("#unread"), false);
  await page.fill("#chatInput", "  hello host  ");
  await page.press("#chatInput", "Enter");
  assert.deepEqual(await host.next("chat"), { type: "chat", slot: 2, text: "hello host" });
  assert.equal(await page.inputValue("#chatInput"), "");
  assert.equal(await page.textContent("#chatList li.mine .text"), "hello host");
  assert.match(await page.textContent("#chatList li.mine .meta"), /^You · \d\d:\d\d$/);

  host.send({ type: "kick", slot: 2 });
  await page.waitForSelector("#endView", { state: "visible" });
  assert.equal(await text(page, "#endTitle"), "The call has ended");
  assert.equal(await page.isVisible("#callView"), false);
  assert.equal(await page.evaluate(() => window.__xss), undefined);
  host.close();
  await page.context().close();
});

test("a typed name with markup reaches the host as plain text", async () => {
  const { room, host } = await openRoom();
  const page = await guestPage(`?r=${room}&s=0&t=tok0`);
  const name = '<script>alert(1)</script> Zoë';
  await page.fill("#name", "  " + name + "  ");
  await page.click("#joinBtn");
  assert.deepEqual(await host.next("guest-joined"), { type: "guest-joined", slot: 0, name });
  // Remembered for the next visit.
  assert.equal(await page.evaluate(() => localStorage.getItem("tavlin-guest-name")), name);
  host.send({ type: "kick", slot: 0, reject: true });
  await page.waitForSelector("#endView", { state: "visible" });
  assert.equal(await text(page, "#endTitle"), "The host did not let you in this time.");
  host.close();
  await page.context().close();
});

test("waits for a host that has not opened the room, then joins", async () => {
  const room = `late-${process.pid}`;
  const page = await guestPage(`?r=${room}&s=1&t=tok1`);
  await page.click("#joinBtn");
  await page.waitForFunction(() => document.getElementById("status").textContent === "Waiting for the host…");
  // Several attempts, 2 s apart, without flickering to "Reconnecting…".
  const seen = new Set();
  for (let i = 0; i < 45; i++) {
    seen.add(await text(page, "#status"));
    await sleep(100);
  }
  assert.deepEqual([...seen], ["Waiting for the host…"]);
  assert.ok(page.sockets >= 2, `sockets opened: ${page.sockets}`);

  const host = await new Peer().open();
  host.send({ type: "host-join", room, secret: "", slots: [{ slot: 1, token: "tok1" }], ice_servers: [] });
  await host.next("host-ready");
  assert.deepEqual(await host.next("guest-joined", 6000), { type: "guest-joined", slot: 1, name: "Guest 2" });
  await page.waitForFunction(() => document.getElementById("status").textContent === "Connecting…");
  host.close();
  await page.waitForFunction(() => document.getElementById("status").textContent === "Waiting for the host…");
  await page.context().close();
});

test("answers the host's offer and goes live; the language follows a switch", async () => {
  const { room, host } = await openRoom();
  const page = await guestPage(`?r=${room}&s=4&t=tok4`);
  await page.click("#joinBtn");
  await host.next("guest-joined");

  // The host's side of the media connection: another page of the same
  // browser, sending a canvas picture.
  const hostPage = await browser.newPage();
  await hostPage.goto(base + "/languages.json");
  const offerSdp = await hostPage.evaluate(async () => {
    const pc = new RTCPeerConnection({ iceServers: [] });
    window.pc = pc;
    window.candidates = [];
    pc.onicecandidate = (e) => {
      if (e.candidate && e.candidate.candidate) {
        window.candidates.push({ candidate: e.candidate.candidate, sdpMLineIndex: e.candidate.sdpMLineIndex });
      }
    };
    const canvas = document.createElement("canvas");
    canvas.width = 320;
    canvas.height = 180;
    const g = canvas.getContext("2d");
    setInterval(() => { g.fillStyle = `hsl(${Date.now() % 360},80%,50%)`; g.fillRect(0, 0, 320, 180); }, 50);
    const stream = canvas.captureStream(15);
    pc.addTransceiver("audio", { direction: "sendrecv" });
    pc.addTransceiver(stream.getVideoTracks()[0], { direction: "sendrecv", streams: [stream] });
    await pc.setLocalDescription(await pc.createOffer());
    return pc.localDescription.sdp;
  });
  host.send({ type: "signal", slot: 4, payload: { kind: "quality", height: 360, maxBitrate: 600000 } });
  host.send({ type: "signal", slot: 4, payload: { kind: "offer", sdp: offerSdp } });
  const answer = await host.next((m) => m.type === "signal" && m.payload.kind === "answer");
  assert.equal(answer.slot, 4);
  assert.match(answer.payload.sdp, /^v=0/);
  await hostPage.evaluate((sdp) => window.pc.setRemoteDescription({ type: "answer", sdp }), answer.payload.sdp);

  // Trickle candidates both ways until the guest shows it is live.
  let sent = 0;
  const deadline = Date.now() + 15000;
  while (Date.now() < deadline) {
    const cands = await hostPage.evaluate(() => window.candidates);
    for (; sent < cands.length; sent++) host.send({ type: "signal", slot: 4, payload: { kind: "ice", ...cands[sent] } });
    for (let i = host.inbox.findIndex((m) => m.payload?.kind === "ice"); i >= 0;
      i = host.inbox.findIndex((m) => m.payload?.kind === "ice")) {
      const [m] = host.inbox.splice(i, 1);
      await hostPage.evaluate((c) => window.pc.addIceCandidate(c), { candidate: m.payload.candidate, sdpMLineIndex: m.payload.sdpMLineIndex });
    }
    if ((await text(page, "#status")) === "You're connected") break;
    await sleep(100);
  }
  assert.equal(await text(page, "#status"), "You're connected");
  assert.equal(await page.getAttribute("#status", "class"), "pill live");
  await page.waitForFunction(() => document.getElementById("remote").videoWidth > 0);
  // The host receives the guest's camera.
  await hostPage.waitForFunction(() => window.pc.getReceivers().some((r) => r.track.kind === "video" && !r.track.muted));

  // Waiting room over a live connection, then admitted again.
  host.send({ type: "signal", slot: 4, payload: { admitted: false, kind: "state", name: null, talkback: false } });
  await page.waitForSelector("#waitBox", { state: "visible" });
  host.send({ type: "signal", slot: 4, payload: { admitted: true, kind: "state", name: null, talkback: false } });
  await page.waitForSelector("#waitBox", { state: "hidden" });
  assert.equal(await text(page, "#status"), "You're connected");

  // The host mutes the microphone: off, with a toast; the button tooltip follows.
  host.send({ type: "signal", slot: 4, payload: { kind: "mute" } });
  await page.waitForFunction(() => document.getElementById("toast").textContent.startsWith("The host turned off"));
  assert.equal(await page.getAttribute("#micBtn", "title"), "Turn on microphone");

  // Switching the language re-translates the status pill and the tooltips.
  const de = await (await fetch(base + "/locales/de.json")).json();
  await page.click("#langBtn");
  await page.fill("#langSearch", "deu");
  await page.click('#langList li[data-code="de"]');
  await page.waitForFunction((s) => document.getElementById("status").textContent === s, de["call.guest.live"]);
  assert.equal(await page.getAttribute("#micBtn", "title"), de["call.guest.unmute"]);
  assert.equal(await page.getAttribute("html", "lang"), "de");
  assert.equal(await page.evaluate(() => localStorage.getItem("tavlin-lang")), "de");

  host.send({ type: "kick", slot: 4 });
  await page.waitForSelector("#endView", { state: "visible" });
  assert.equal(await text(page, "#endTitle"), de["call.guest.ended"]);
  await hostPage.close();
  host.close();
  await page.context().close();
});

test("over HTTPS the page loads over HTTP/2 and its WebSocket still works", async () => {
  const port = await freePort();
  const tls = spawn(relayPath, ["--self-signed", "--listen", `127.0.0.1:${port}`], {
    stdio: ["ignore", "inherit", "inherit"],
  });
  try {
    const secure = `https://127.0.0.1:${port}`;
    let host;
    for (let i = 0; ; i++) {
      try {
        host = new WebSocket(`wss://127.0.0.1:${port}/ws`, { rejectUnauthorized: false });
        await new Promise((resolve, reject) => {
          host.once("open", resolve);
          host.once("error", reject);
        });
        break;
      } catch (e) {
        if (i > 100) throw e;
        await sleep(100);
      }
    }
    const inbox = [];
    host.on("message", (data) => inbox.push(JSON.parse(String(data))));
    const waitFor = async (type) => {
      for (let i = 0; i < 100; i++) {
        const m = inbox.find((x) => x.type === type);
        if (m) return m;
        await sleep(100);
      }
      throw new Error("no " + type + "; inbox: " + JSON.stringify(inbox));
    };
    host.send(JSON.stringify({ type: "host-join", room: "tls-room", secret: "s", slots: [{ slot: 1, token: "tok1" }], ice_servers: [] }));
    await waitFor("host-ready");

    const context = await browser.newContext({ ignoreHTTPSErrors: true, viewport: { width: 1100, height: 760 } });
    const page = await context.newPage();
    await page.goto(`${secure}/?r=tls-room&s=1&t=tok1`);
    await page.waitForFunction(() => document.getElementById("camSel").options.length > 0);
    const protocols = await page.evaluate(() =>
      performance.getEntriesByType("navigation").concat(performance.getEntriesByType("resource"))
        .map((e) => e.nextHopProtocol));
    assert.ok(protocols.length >= 2, JSON.stringify(protocols));
    for (const p of protocols) assert.equal(p, "h2");
    await page.click("#joinBtn");
    const joined = await waitFor("guest-joined");
    assert.equal(joined.slot, 1);
    host.close();
    await context.close();
  } finally {
    tls.kill();
  }
});
