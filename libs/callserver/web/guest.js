// The guest page: checks camera and microphone, joins the host's room over
// the signalling WebSocket, answers the host's WebRTC offers, shows the
// return picture, chats, shares the screen. Plain browser script, no
// libraries. Every text from outside (names, chat) goes in as textContent.
"use strict";
(() => {
  const $ = (id) => document.getElementById(id);
  const el = {
    langBtn: $("langBtn"), langName: $("langName"), langMenu: $("langMenu"), langSearch: $("langSearch"),
    langList: $("langList"), joinView: $("joinView"), preview: $("preview"), micMeter: $("micMeter"),
    name: $("name"), devices: $("devices"), camSel: $("camSel"), micSel: $("micSel"), joinError: $("joinError"),
    joinBtn: $("joinBtn"), callView: $("callView"), remote: $("remote"), waitBox: $("waitBox"), status: $("status"),
    talkBadge: $("talkBadge"), selfView: $("selfView"), toast: $("toast"), devPanel: $("devPanel"),
    devSlot: $("devSlot"), devClose: $("devClose"), micBtn: $("micBtn"), camBtn: $("camBtn"),
    shareBtn: $("shareBtn"), chatBtn: $("chatBtn"), unread: $("unread"), devBtn: $("devBtn"),
    leaveBtn: $("leaveBtn"), chatPanel: $("chatPanel"), chatClose: $("chatClose"), chatList: $("chatList"),
    chatForm: $("chatForm"), chatInput: $("chatInput"), endView: $("endView"), endTitle: $("endTitle"),
    rejoinBtn: $("rejoinBtn"),
  };

  // ---- local storage (a refusing storage, as in private browsing, is ignored)
  function store(key, value) {
    try { localStorage.setItem(key, value); } catch (e) { /* not remembered */ }
  }
  function recall(key) {
    try { return localStorage.getItem(key); } catch (e) { return null; }
  }

  // ---- the invite: ?r=room&s=slot&t=token
  const query = new URLSearchParams(location.search);
  const slotNumber = Number(query.get("s") || "0");
  const invite = {
    room: query.get("r") || "",
    slot: Number.isInteger(slotNumber) && slotNumber >= 0 ? slotNumber : 0,
    token: query.get("t") || "",
  };

  // ---- languages
  const ENGLISH = { code: "en", name: "English", rtl: false };
  let languages = [ENGLISH];
  let fallback = {};   // English catalogue
  let catalogue = {};  // current language's catalogue
  let current = null;  // current language entry
  let switchSeq = 0;   // a later switch wins over an earlier one still loading

  function t(key) {
    const own = catalogue[key];
    if (typeof own === "string" && own !== "") return own;
    const en = fallback[key];
    if (typeof en === "string" && en !== "") return en;
    return key;
  }

  function isCatalogue(v) { return v !== null && typeof v === "object" && !Array.isArray(v); }

  async function fetchJson(path) {
    const reply = await fetch(path);
    if (!reply.ok) throw new Error(path + ": " + reply.status);
    return reply.json();
  }

  async function loadLanguages() {
    try {
      const list = await fetchJson("languages.json");
      if (!Array.isArray(list)) throw new Error("languages.json is not a list");
      const en = await fetchJson("locales/en.json");
      if (!isCatalogue(en)) throw new Error("en.json is not a catalogue");
      fallback = en;
      languages = list.filter((l) => l && typeof l.code === "string" && typeof l.name === "string")
        .map((l) => ({ code: l.code, name: l.name, rtl: l.rtl === true }));
      if (languages.length === 0) languages = [ENGLISH];
    } catch (e) {
      languages = [ENGLISH];
    }
  }

  function initialLanguage() {
    const stored = recall("tavlin-lang");
    if (stored && languages.some((l) => l.code === stored)) return stored;
    const prefs = navigator.languages && navigator.languages.length ? navigator.languages
      : [navigator.language || "en"];
    const aliases = { iw: "he", jw: "jv", nb: "no", nn: "no", fil: "tl" };
    for (const pref of prefs) {
      let want = String(pref).toLowerCase();
      if (want.startsWith("zh")) {
        want = /tw|hk|mo|hant/.test(want) ? "zh-tw" : "zh-cn";
      } else {
        want = want.split("-")[0];
        want = aliases[want] || want;
      }
      const hit = languages.find((l) => l.code.toLowerCase() === want);
      if (hit) return hit.code;
    }
    return "en";
  }

  async function switchLanguage(code) {
    const entry = languages.find((l) => l.code === code) || languages.find((l) => l.code === "en");
    if (!entry) return;
    const seq = ++switchSeq;
    let texts = {};
    try {
      const reply = await fetch("locales/" + encodeURIComponent(entry.code) + ".json");
      if (reply.ok) texts = await reply.json();
    } catch (e) { /* English texts then */ }
    if (seq !== switchSeq) return;
    catalogue = isCatalogue(texts) ? texts : {};
    current = entry;
    document.documentElement.lang = entry.code;
    document.documentElement.dir = entry.rtl ? "rtl" : "ltr";
    el.langName.textContent = entry.name;
    store("tavlin-lang", entry.code);
    applyTexts();
    renderLanguageList();
  }

  // Every element names its key; elements whose key changes later (button
  // tooltips, end title, chat sender labels, the status) carry the current
  // key, so a language switch re-translates them.
  function applyTexts() {
    for (const node of document.querySelectorAll("[data-i18n]")) node.textContent = t(node.dataset.i18n);
    for (const node of document.querySelectorAll("[data-i18n-placeholder]")) {
      node.placeholder = t(node.dataset.i18nPlaceholder);
    }
    for (const node of document.querySelectorAll("[data-i18n-title]")) setTip(node, node.dataset.i18nTitle);
    renderStatus();
  }

  function setTip(node, key) {
    node.dataset.i18nTitle = key;
    const text = t(key);
    node.title = text;
    node.setAttribute("aria-label", text);
  }

  // ---- language menu
  function openMenu() {
    el.langMenu.hidden = false;
    el.langBtn.setAttribute("aria-expanded", "true");
    el.langSearch.value = "";
    renderLanguageList();
    el.langSearch.focus();
  }
  function closeMenu() {
    el.langMenu.hidden = true;
    el.langBtn.setAttribute("aria-expanded", "false");
  }
  function renderLanguageList() {
    const q = el.langSearch.value.trim().toLowerCase();
    const items = [];
    for (const lang of languages) {
      if (q && !lang.name.toLowerCase().includes(q) && !lang.code.toLowerCase().startsWith(q)) continue;
      const li = document.createElement("li");
      li.setAttribute("role", "option");
      li.dataset.code = lang.code;
      li.setAttribute("aria-selected", String(current !== null && current.code === lang.code));
      const name = document.createElement("span");
      name.textContent = lang.name;
      const code = document.createElement("small");
      code.textContent = lang.code;
      li.append(name, code);
      li.addEventListener("click", () => {
        closeMenu();
        switchLanguage(lang.code);
      });
      items.push(li);
    }
    el.langList.replaceChildren(...items);
  }
  el.langBtn.addEventListener("click", (e) => {
    e.stopPropagation();
    if (el.langMenu.hidden) openMenu(); else closeMenu();
  });
  el.langSearch.addEventListener("input", renderLanguageList);
  document.addEventListener("click", (e) => {
    if (!el.langMenu.hidden && !el.langMenu.contains(e.target)) closeMenu();
  });

  // ---- toast
  let toastTimer = null;
  function toast(text) {
    el.toast.textContent = text;
    el.toast.hidden = false;
    clearTimeout(toastTimer);
    toastTimer = setTimeout(() => { el.toast.hidden = true; }, 4000);
  }

  // ---- media
  let localStream = null;
  let screenTrack = null;
  let quality = { height: 720, maxBitrate: 2500000 };
  const meter = { timer: null, context: null };
  let inCall = false;

  const micTrack = () => (localStream ? localStream.getAudioTracks()[0] : undefined);
  const camTrack = () => (localStream ? localStream.getVideoTracks()[0] : undefined);

  function cameraRequest(deviceId, exact) {
    const video = {
      height: { ideal: quality.height },
      width: { ideal: Math.round(quality.height * 16 / 9) },
      frameRate: { ideal: 30 },
    };
    if (deviceId) video.deviceId = exact ? { exact: deviceId } : { ideal: deviceId };
    return video;
  }

  function deviceErrorText(err) {
    const what = (err && (err.name || err.message)) || String(err);
    return t("call.guest.device_error") + " (" + what + ")";
  }
  function joinErrorText(err) {
    if (!window.isSecureContext) return t("call.guest.need_https");
    if (err && err.name === "NotAllowedError") return t("call.guest.permission");
    return deviceErrorText(err);
  }
  function showJoinError(text) {
    el.joinError.textContent = text;
    el.joinError.hidden = false;
  }

  function mediaAvailable() {
    if (!window.isSecureContext) throw { name: "SecurityError", message: "not a secure context" };
    if (!navigator.mediaDevices || !navigator.mediaDevices.getUserMedia) {
      throw { name: "NotSupportedError", message: "no media devices" };
    }
  }

  async function openDevices() {
    mediaAvailable();
    // Until the pickers are filled, a remembered device is only preferred, so
    // one that has gone does not fail the request.
    const exact = el.camSel.options.length > 0;
    const camId = el.camSel.value || recall("tavlin-cam") || "";
    const micId = el.micSel.value || recall("tavlin-mic") || "";
    const audio = { echoCancellation: true, noiseSuppression: true, autoGainControl: true };
    if (micId) audio.deviceId = exact ? { exact: micId } : { ideal: micId };
    const micWasOff = micTrack() !== undefined && !micTrack().enabled;
    const camWasOff = camTrack() !== undefined && !camTrack().enabled;
    if (localStream) for (const track of localStream.getTracks()) track.stop();
    const stream = await navigator.mediaDevices.getUserMedia({ video: cameraRequest(camId, exact), audio });
    if (micWasOff) for (const track of stream.getAudioTracks()) track.enabled = false;
    if (camWasOff) for (const track of stream.getVideoTracks()) track.enabled = false;
    localStream = stream;
    el.preview.srcObject = stream;
    if (!screenTrack) el.selfView.srcObject = stream;
    startMeter(stream);
    await fillPickers();
    replaceSentTracks();
  }

  async function reopenDevices() {
    try {
      await openDevices();
    } catch (err) {
      if (inCall) toast(deviceErrorText(err)); else showJoinError(joinErrorText(err));
    }
  }

  function stopMeter() {
    clearInterval(meter.timer);
    meter.timer = null;
    if (meter.context) meter.context.close().catch(() => {});
    meter.context = null;
    el.micMeter.style.width = "0";
  }

  function startMeter(stream) {
    stopMeter();
    const track = stream.getAudioTracks()[0];
    if (!track) return;
    try {
      const Context = window.AudioContext || window.webkitAudioContext;
      const context = new Context();
      const source = context.createMediaStreamSource(new MediaStream([track]));
      const analyser = context.createAnalyser();
      analyser.fftSize = 512;
      source.connect(analyser);
      const samples = new Uint8Array(analyser.fftSize);
      meter.context = context;
      meter.timer = setInterval(() => {
        analyser.getByteTimeDomainData(samples);
        let peak = 0;
        for (const v of samples) peak = Math.max(peak, Math.abs(v - 128));
        el.micMeter.style.width = Math.min(100, (peak / 128) * 140) + "%";
      }, 80);
    } catch (e) { /* no meter in this browser */ }
  }

  async function fillPickers() {
    let list = [];
    try { list = await navigator.mediaDevices.enumerateDevices(); } catch (e) { /* keep empty */ }
    fillPicker(el.camSel, list.filter((d) => d.kind === "videoinput"), "call.guest.camera", camTrack());
    fillPicker(el.micSel, list.filter((d) => d.kind === "audioinput"), "call.guest.microphone", micTrack());
  }

  function fillPicker(select, devices, labelKey, track) {
    const inUse = track && track.getSettings ? track.getSettings().deviceId : undefined;
    const previous = select.value;
    const options = devices.map((device, i) => {
      const option = document.createElement("option");
      option.value = device.deviceId;
      option.textContent = device.label || t(labelKey) + " " + (i + 1);
      return option;
    });
    select.replaceChildren(...options);
    const want = inUse || previous;
    if (want && devices.some((d) => d.deviceId === want)) select.value = want;
  }

  el.camSel.addEventListener("change", () => { store("tavlin-cam", el.camSel.value); reopenDevices(); });
  el.micSel.addEventListener("change", () => { store("tavlin-mic", el.micSel.value); reopenDevices(); });

  // Microphone first, then the screen while sharing, else the camera.
  function outgoingTracks() {
    const tracks = localStream ? [...localStream.getAudioTracks()] : [];
    if (screenTrack) tracks.push(screenTrack);
    else if (localStream) tracks.push(...localStream.getVideoTracks());
    return tracks;
  }

  function replaceSentTracks() {
    if (!pc) return;
    const tracks = outgoingTracks();
    for (const sender of pc.getSenders()) {
      if (!sender.track) continue;
      const next = tracks.find((track) => track.kind === sender.track.kind);
      if (next && next !== sender.track) sender.replaceTrack(next).catch(() => {});
    }
  }

  async function applyQuality() {
    const cam = camTrack();
    if (cam) {
      try {
        await cam.applyConstraints({
          height: { ideal: quality.height },
          width: { ideal: Math.round(quality.height * 16 / 9) },
          frameRate: { ideal: 30 },
        });
      } catch (e) { /* refused: ignored */ }
    }
    if (!pc) return;
    for (const sender of pc.getSenders()) {
      if (!sender.track || sender.track.kind !== "video" || !sender.getParameters) continue;
      try {
        const params = sender.getParameters();
        if (!params.encodings || params.encodings.length === 0) params.encodings = [{}];
        params.encodings[0].maxBitrate = quality.maxBitrate;
        await sender.setParameters(params);
      } catch (e) { /* not negotiated yet: ignored */ }
    }
  }

  // ---- controls
  function toggleMic() {
    const track = micTrack();
    if (!track) return;
    track.enabled = !track.enabled;
    el.micBtn.classList.toggle("off", !track.enabled);
    setTip(el.micBtn, track.enabled ? "call.guest.mute" : "call.guest.unmute");
  }
  function toggleCam() {
    const track = camTrack();
    if (!track) return;
    track.enabled = !track.enabled;
    el.camBtn.classList.toggle("off", !track.enabled);
    setTip(el.camBtn, track.enabled ? "call.guest.camera_off" : "call.guest.camera_on");
  }
  el.micBtn.addEventListener("click", toggleMic);
  el.camBtn.addEventListener("click", toggleCam);

  async function startShare() {
    let capture;
    try {
      capture = await navigator.mediaDevices.getDisplayMedia({ video: { frameRate: { ideal: 30 } }, audio: false });
    } catch (err) {
      if (err && (err.name === "NotAllowedError" || err.name === "AbortError")) return;
      toast(t("call.guest.share_error"));
      return;
    }
    const track = capture.getVideoTracks()[0];
    if (!track) return;
    if ("contentHint" in track) track.contentHint = "detail";
    screenTrack = track;
    track.addEventListener("ended", () => { if (screenTrack === track) stopShare(true); });
    el.selfView.srcObject = new MediaStream([track]);
    el.selfView.classList.add("screen");
    replaceSentTracks();
    el.shareBtn.classList.add("on");
    setTip(el.shareBtn, "call.guest.stop_share");
    sendPayload({ kind: "media", screen: true });
  }

  function stopShare(tell) {
    if (!screenTrack) return;
    const track = screenTrack;
    screenTrack = null;
    track.stop();
    el.selfView.srcObject = localStream;
    el.selfView.classList.remove("screen");
    replaceSentTracks();
    el.shareBtn.classList.remove("on");
    setTip(el.shareBtn, "call.guest.share_screen");
    if (tell) sendPayload({ kind: "media", screen: false });
  }

  el.shareBtn.addEventListener("click", () => { if (screenTrack) stopShare(true); else startShare(); });
  el.devBtn.addEventListener("click", () => { el.devPanel.hidden = !el.devPanel.hidden; });
  el.devClose.addEventListener("click", () => { el.devPanel.hidden = true; });
  el.leaveBtn.addEventListener("click", () => end("call.guest.ended"));
  el.rejoinBtn.addEventListener("click", () => location.reload());

  // ---- status
  let statusKey = "call.guest.connecting";
  let statusLive = false;
  function setStatus(key, live) {
    statusKey = key;
    statusLive = live === true;
    renderStatus();
  }
  function renderStatus() {
    el.status.dataset.i18n = statusKey;
    el.status.textContent = t(statusKey);
    el.status.classList.toggle("live", statusLive);
  }

  let admission = "unknown";  // unknown | admitted | waiting
  function recomputeStatus() {
    el.waitBox.hidden = admission !== "waiting";
    if (admission === "waiting") setStatus("call.guest.waiting_room");
    else if (pc && pc.connectionState === "connected") setStatus("call.guest.live", true);
    else setStatus("call.guest.connecting");
  }

  // ---- signalling
  let ws = null;
  let leaving = false;
  let iceServers = [];

  function send(message) {
    if (ws && ws.readyState === WebSocket.OPEN) ws.send(JSON.stringify(message));
  }
  function sendPayload(payload) { send({ type: "signal", slot: invite.slot, payload }); }

  function socketAddress() {
    const dir = location.pathname.replace(/[^/]*$/, "");
    return (location.protocol === "https:" ? "wss://" : "ws://") + location.host + dir + "ws";
  }

  function connect() {
    leaving = false;
    admission = "unknown";
    const sock = new WebSocket(socketAddress());
    ws = sock;
    sock.addEventListener("open", () => {
      if (ws !== sock) return;
      const name = el.name.value.trim() || "Guest " + (invite.slot + 1);
      send({ type: "guest-join", room: invite.room, slot: invite.slot, token: invite.token, name });
    });
    sock.addEventListener("message", (event) => {
      if (ws !== sock) return;
      let message;
      try { message = JSON.parse(event.data); } catch (e) { return; }
      if (message && typeof message === "object") onMessage(message);
    });
    sock.addEventListener("close", () => {
      if (ws !== sock) return;
      ws = null;
      if (leaving) return;
      if (statusKey !== "call.guest.waiting_host") setStatus("call.guest.reconnecting");
      setTimeout(() => { if (!leaving) connect(); }, 2000);
    });
  }

  function onMessage(m) {
    switch (m.type) {
      case "guest-ready":
        iceServers = Array.isArray(m.ice_servers) ? m.ice_servers : [];
        if (m.host_online) recomputeStatus(); else setStatus("call.guest.waiting_host");
        break;
      case "signal":
        onPayload(m.payload);
        break;
      case "chat":
        if (typeof m.text === "string") addChat(m.text, false);
        break;
      case "host-left":
        closePeer();
        clearRemote();
        el.talkBadge.hidden = true;
        setStatus("call.guest.waiting_host");
        break;
      case "host-online":
        recomputeStatus();
        break;
      case "kicked":
        end("call.guest.ended");
        break;
      case "rejected":
        end("call.guest.rejected");
        break;
      case "error":
        if (m.code === "bad-link") {
          end("call.guest.bad_link");
        } else if (m.code === "no-room") {
          setStatus("call.guest.waiting_host");
          if (ws) ws.close();  // the close handler tries again in 2 s
        }
        break;
      default:
        break;
    }
  }

  // ---- the peer connection (a new one for every offer)
  let pc = null;
  let remoteStream = null;
  let restartTimer = null;

  function closePeer() {
    clearTimeout(restartTimer);
    if (!pc) return;
    const old = pc;
    pc = null;
    try { old.close(); } catch (e) { /* already closed */ }
  }

  function clearRemote() {
    remoteStream = null;
    el.remote.srcObject = null;
  }

  function newPeer() {
    closePeer();
    const conn = new RTCPeerConnection({ iceServers });
    pc = conn;
    conn.addEventListener("icecandidate", (e) => {
      if (conn !== pc || !e.candidate || !e.candidate.candidate) return;
      sendPayload({ kind: "ice", candidate: e.candidate.candidate, sdpMLineIndex: e.candidate.sdpMLineIndex });
    });
    conn.addEventListener("track", (e) => {
      if (conn !== pc) return;
      if (!remoteStream) {
        remoteStream = new MediaStream();
        el.remote.srcObject = remoteStream;
      }
      remoteStream.addTrack(e.track);
      el.remote.play().catch(() => {});
    });
    conn.addEventListener("connectionstatechange", () => {
      if (conn !== pc) return;
      clearTimeout(restartTimer);
      const state = conn.connectionState;
      if (state === "connected") {
        applyQuality();
        recomputeStatus();
      } else if (state === "failed" || state === "disconnected") {
        setStatus(state === "failed" ? "call.guest.failed" : "call.guest.reconnecting");
        restartTimer = setTimeout(() => {
          if (conn === pc && conn.connectionState !== "connected") sendPayload({ kind: "restart" });
        }, state === "failed" ? 1000 : 5000);
      }
    });
    return conn;
  }

  async function onOffer(payload) {
    if (typeof payload.sdp !== "string") return;
    clearRemote();
    let conn;
    try {
      conn = newPeer();
      // Set before the first yield, so candidates that arrive meanwhile queue
      // behind it.
      const remoteSet = conn.setRemoteDescription({ type: "offer", sdp: payload.sdp });
      await remoteSet;
      if (conn !== pc) return;
      const used = new Set();
      for (const track of outgoingTracks()) {
        const tr = conn.getTransceivers().find((x) => !used.has(x) && x.receiver.track &&
          x.receiver.track.kind === track.kind && !x.sender.track);
        if (tr) {
          used.add(tr);
          await tr.sender.replaceTrack(track);
          tr.direction = "sendrecv";
          if (tr.sender.setStreams && localStream) tr.sender.setStreams(localStream);
        } else {
          conn.addTrack(track, localStream || new MediaStream([track]));
        }
      }
      const answer = await conn.createAnswer();
      if (conn !== pc) return;
      await conn.setLocalDescription(answer);
      if (conn !== pc) return;
      sendPayload({ kind: "answer", sdp: conn.localDescription.sdp });
      recomputeStatus();
      if (screenTrack) sendPayload({ kind: "media", screen: true });
    } catch (e) {
      /* refused during negotiation: the host's next offer tries again */
    }
  }

  function positive(value, fallbackValue) {
    const n = Number(value);
    return Number.isFinite(n) && n > 0 ? n : fallbackValue;
  }

  function onPayload(p) {
    if (!p || typeof p !== "object" || Array.isArray(p)) return;
    switch (p.kind) {
      case "offer":
        onOffer(p);
        break;
      case "ice":
        if (pc) pc.addIceCandidate({ candidate: p.candidate, sdpMLineIndex: p.sdpMLineIndex }).catch(() => {});
        break;
      case "state":
        admission = p.admitted === true ? "admitted" : "waiting";
        el.talkBadge.hidden = p.talkback !== true;
        recomputeStatus();
        break;
      case "quality":
        quality = { height: positive(p.height, 720), maxBitrate: positive(p.maxBitrate, 2500000) };
        applyQuality();
        break;
      case "mute": {
        const track = micTrack();
        if (track && track.enabled) toggleMic();
        toast(t("call.guest.muted_by_host"));
        break;
      }
      default:
        break;
    }
  }

  // ---- chat
  let unread = 0;
  function addChat(text, mine) {
    const li = document.createElement("li");
    li.className = mine ? "mine" : "host";
    const meta = document.createElement("span");
    meta.className = "meta";
    const who = document.createElement("span");
    who.dataset.i18n = mine ? "call.guest.you" : "call.guest.host";
    who.textContent = t(who.dataset.i18n);
    const now = new Date();
    const hm = String(now.getHours()).padStart(2, "0") + ":" + String(now.getMinutes()).padStart(2, "0");
    meta.append(who, document.createTextNode(" · " + hm));
    const body = document.createElement("span");
    body.className = "text";
    body.textContent = text;
    li.append(meta, body);
    el.chatList.append(li);
    li.scrollIntoView({ block: "nearest" });
    if (!mine && el.chatPanel.hidden) {
      unread += 1;
      el.unread.textContent = String(unread);
      el.unread.hidden = false;
      toast(t("call.guest.new_message") + ": " + Array.from(text).slice(0, 80).join(""));
    }
  }

  function setChatOpen(open) {
    el.chatPanel.hidden = !open;
    el.chatBtn.classList.toggle("on", open);
    if (open) {
      unread = 0;
      el.unread.textContent = "0";
      el.unread.hidden = true;
      el.chatInput.focus();
    }
  }
  el.chatBtn.addEventListener("click", () => setChatOpen(el.chatPanel.hidden));
  el.chatClose.addEventListener("click", () => setChatOpen(false));
  el.chatForm.addEventListener("submit", (e) => {
    e.preventDefault();
    const text = el.chatInput.value.trim();
    if (!text || !ws || ws.readyState !== WebSocket.OPEN) return;
    send({ type: "chat", slot: invite.slot, text });
    addChat(text, true);
    el.chatInput.value = "";
  });

  // ---- joining and ending
  el.joinBtn.addEventListener("click", async () => {
    el.joinError.hidden = true;
    if (!invite.room || !invite.token) {
      showJoinError(t("call.guest.bad_link"));
      return;
    }
    if (!localStream) {
      try {
        await openDevices();
      } catch (err) {
        showJoinError(joinErrorText(err));
        return;
      }
    }
    store("tavlin-guest-name", el.name.value.trim());
    el.devSlot.append(el.devices);
    el.joinView.hidden = true;
    el.callView.hidden = false;
    inCall = true;
    setStatus("call.guest.connecting");
    connect();
  });

  function end(reason) {
    leaving = true;
    closePeer();
    if (ws) {
      const sock = ws;
      ws = null;
      try { sock.close(); } catch (e) { /* already closed */ }
    }
    stopShare(false);
    el.joinView.hidden = true;
    el.callView.hidden = true;
    el.endView.hidden = false;
    el.endTitle.dataset.i18n = reason;
    el.endTitle.textContent = t(reason);
  }

  // ---- start
  async function start() {
    await loadLanguages();
    await switchLanguage(initialLanguage());
    if (!el.name.value) el.name.value = recall("tavlin-guest-name") || "";
    if (!navigator.mediaDevices || !navigator.mediaDevices.getDisplayMedia) el.shareBtn.hidden = true;
    if (!window.isSecureContext) {
      showJoinError(t("call.guest.need_https"));
      return;
    }
    if (!navigator.mediaDevices || !navigator.mediaDevices.getUserMedia) {
      showJoinError(deviceErrorText({ name: "NotSupportedError" }));
      return;
    }
    await reopenDevices();
  }

  start();
})();
