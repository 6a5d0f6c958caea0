// The device panel: every action is one request to the host service's API;
// what the page shows comes from the service's replies and events only.
// Values are always set as text, never as markup.
"use strict";

const state = {
  token: "",
  devices: [],
  integrations: [],
  selected: "",
  // Per device: the last result this panel saw ({text, failed, time}).
  lastResult: {},
  // Per device: the call now running for it ({command, since}).
  busy: {},
  // Per integration type: the command names its component gives, or null.
  commands: {},
  // Per image address: the object URL of the image with its key colour cut out.
  icons: {},
  connected: false,
  // Counted up at every (re)start, so that an old event loop ends itself.
  generation: 0,
  audit: { page: 1, pages: 1 },
};

const kAuditPageSize = 25;
// The colour that marks the transparent pixels of the components' bitmaps.
const kKeyColour = [255, 0, 255];

function $(id) { return document.getElementById(id); }

function element(tag, text, attributes) {
  const node = document.createElement(tag);
  if (text !== undefined && text !== null) node.textContent = String(text);
  for (const [name, value] of Object.entries(attributes || {})) node.setAttribute(name, value);
  return node;
}

// Every time the panel shows is in one form: ISO 8601 in UTC, to the second,
// as the service and the audit trail write theirs.
function utcNow() { return shownTime(new Date().toISOString()); }
// A time of the service's or the trail's as the panel shows it (the trail
// keeps fractions of a second; the cell's title holds the full text).
function shownTime(iso) { return String(iso || "").replace(/\.\d+Z$/, "Z"); }

// An error of the API as one readable line: the message, the component's own
// text when the message does not hold it already, and the result code once.
class ApiError extends Error {
  constructor(status, body) {
    let text = body && body.message ? body.message : "the service answered HTTP " + status;
    if (body && body.lastError && !text.includes(body.lastError)) text += " — " + body.lastError;
    const code = body && body.hex ? body.hex + (body.name ? " " + body.name : "") : "";
    if (code && !text.toLowerCase().includes(body.hex.slice(2).toLowerCase())) text += " [" + code + "]";
    super(text);
    this.status = status;
    this.body = body || {};
  }
}

// The service could not be reached at all.
class GoneError extends Error {
  constructor() { super("the service does not answer"); this.gone = true; }
}

function headers() {
  // The panel names itself, so that the changes it leaves unsaved are listed
  // as the panel's.
  const h = { "Content-Type": "application/json", "X-Integration-Client": "panel" };
  if (state.token) h.Authorization = "Bearer " + state.token;
  return h;
}

async function api(method, path, body) {
  let response;
  try {
    response = await fetch("/api/v1/" + path, {
      method, headers: headers(), body: body === undefined ? undefined : JSON.stringify(body),
    });
  } catch (error) {
    serviceGone();
    throw new GoneError();
  }
  if (response.status === 401) {
    refused();
    throw new ApiError(401, { message: "the service refused the token" });
  }
  const type = response.headers.get("Content-Type") || "";
  if (!type.startsWith("application/json")) {
    if (!response.ok) throw new ApiError(response.status, null);
    return response.blob();
  }
  const data = await response.json();
  if (!response.ok) throw new ApiError(response.status, data);
  return data;
}

const enc = encodeURIComponent;

// Runs `work`, showing its failure in the error line `errorId` (where the
// action happened) and clearing it on success. A service that is gone is
// said by the banner, not in every line.
async function guarded(errorId, work) {
  const line = $(errorId);
  line.textContent = "";
  try {
    return await work();
  } catch (error) {
    if (!error.gone && error.status !== 401) line.textContent = error.message;
    return undefined;
  }
}

// --- Connection: the token, the banner, reconnecting -------------------------

function refused() {
  state.connected = false;
  $("service-status").textContent = "Not connected: the service refused the token";
  askForToken(state.token ? "The service refused this token (a restarted service has a new one)."
                          : "The service needs its bearer token.");
}

function askForToken(message) {
  $("token-overlay").hidden = false;
  $("token-error").textContent = message || "";
  $("token-input").focus();
}

// Takes a token given in the address's fragment: a fragment never reaches a
// server or a log; the token moves to this tab's session storage and leaves
// the address. True when there was one.
function takeTokenFromAddress() {
  const match = /(?:^#|&)token=([^&]+)/.exec(location.hash);
  if (!match) return false;
  let token = match[1];
  try {
    token = decodeURIComponent(token);
  } catch (error) {
    // Not percent-encoding: taken as it stands (the service then judges it).
  }
  sessionStorage.setItem("integration-host-token", token);
  history.replaceState(null, "", location.pathname);
  state.token = sessionStorage.getItem("integration-host-token") || "";
  return true;
}

let reconnectTimer = 0;

function serviceGone() {
  if (!$("banner").hidden && reconnectTimer) return;
  state.connected = false;
  $("banner").hidden = false;
  $("banner-text").textContent = "Since " + utcNow() + " the service does not answer; the panel reconnects when it is back.";
  $("service-status").textContent = "Not connected";
  $("busy").hidden = true;
  state.busy = {};
  scheduleReconnect();
}

function scheduleReconnect() {
  clearTimeout(reconnectTimer);
  reconnectTimer = setTimeout(reconnect, 2000);
}

async function reconnect() {
  reconnectTimer = 0;
  try {
    const response = await fetch("/api/v1/status", { headers: headers() });
    if (response.status === 401) {
      $("banner").hidden = true;
      refused();
      return;
    }
    if (!response.ok) throw new Error("HTTP " + response.status);
  } catch (error) {
    scheduleReconnect();
    return;
  }
  $("banner").hidden = true;
  start();
}

// --- Status -----------------------------------------------------------------

async function loadStatus() {
  const status = await api("GET", "status");
  state.connected = true;
  $("service-status").textContent = "Connected to the service for " + status.tree +
      " (process " + status.pid + ", since " + shownTime(status.startedAt) + ")";
  $("unsaved").textContent = status.unsaved ? "Unsaved changes" : "";
  if (status.unsaved) loadPending();
  else $("pending").replaceChildren();
  return status;
}

// The unsaved changes with who made them, as a save or cancel would take them.
async function loadPending() {
  try {
    const data = await api("GET", "pending");
    $("pending").replaceChildren(...(data.pending || []).map((change) =>
      element("li", change.command + " — " + change.by + ", " + shownTime(change.time))));
  } catch (error) {
    $("pending").replaceChildren();
  }
}

// The header names the operator's own call that runs, never the service's
// internal ones (lists, images).
function showBusy() {
  const running = Object.entries(state.busy);
  $("busy").hidden = running.length === 0;
  if (running.length === 0) return;
  const [, call] = running[0];
  $("busy").textContent = "Running: " + call.command + " (" +
      Math.round((Date.now() - call.since) / 1000) + " s)";
}

// --- Images -----------------------------------------------------------------

// Loads the PNG at `path` and gives it back as an object URL with every pixel
// of the key colour made transparent.
async function keyedImage(path) {
  if (state.icons[path]) return state.icons[path];
  const blob = await api("GET", path);
  const bitmap = await createImageBitmap(blob);
  const canvas = document.createElement("canvas");
  canvas.width = bitmap.width;
  canvas.height = bitmap.height;
  const context = canvas.getContext("2d");
  context.drawImage(bitmap, 0, 0);
  const pixels = context.getImageData(0, 0, canvas.width, canvas.height);
  const data = pixels.data;
  for (let i = 0; i < data.length; i += 4) {
    if (data[i] === kKeyColour[0] && data[i + 1] === kKeyColour[1] && data[i + 2] === kKeyColour[2]) data[i + 3] = 0;
  }
  context.putImageData(pixels, 0, 0);
  const keyed = await new Promise((resolve) => canvas.toBlob(resolve, "image/png"));
  state.icons[path] = URL.createObjectURL(keyed);
  return state.icons[path];
}

async function imageInto(img, path, fresh) {
  try {
    if (fresh && state.icons[path]) {
      URL.revokeObjectURL(state.icons[path]);
      delete state.icons[path];
    }
    img.src = await keyedImage(path);
    img.hidden = false;
  } catch (error) {
    img.hidden = true;
  }
}

function iconPath(type) { return "integrations/" + enc(type) + "/large.png"; }

// --- Integrations -----------------------------------------------------------

async function loadIntegrations() {
  await guarded("integrations-error", async () => {
    const data = await api("GET", "integrations");
    state.integrations = data.integrations;
    const body = $("integrations").tBodies[0];
    body.replaceChildren();
    for (const integration of data.integrations) {
      const row = element("tr", null, { "data-type": integration.type });
      const iconCell = element("td");
      const icon = element("img", null, { class: "icon", alt: integration.type + " icon" });
      iconCell.append(icon);
      imageInto(icon, iconPath(integration.type));
      row.append(iconCell, element("td", integration.type + (integration.isolated ? " (own process)" : "")),
                 element("td", integration.longDisplayName),
                 element("td", (integration.connections || []).join(", ")),
                 element("td", integration.assemblyChange ? "yes" : "no"));
      const addCell = element("td");
      const connection = element("select", null, { "aria-label": "Connection for a new " + integration.type });
      for (const name of integration.connections || []) connection.append(element("option", name));
      const deck = element("input", null, { class: "deck", placeholder: "Deck plate",
                                            "aria-label": "Deck plate for a new " + integration.type });
      const add = element("button", "Add " + integration.type, { type: "button", class: "add" });
      add.addEventListener("click", () => guarded("integrations-error", async () => {
        const request = { type: integration.type };
        if (connection.value) request.connection = connection.value;
        if (deck.value.trim()) request.deck = deck.value.trim();
        const added = await api("POST", "devices", request);
        deck.value = "";
        await refreshDevices();
        select(added.instanceName);
      }));
      addCell.append(connection, deck, add);
      row.append(addCell);
      body.append(row);
    }
  });
}

// --- Devices ----------------------------------------------------------------

function stateOf(device) {
  if (state.busy[device.instanceName]) return "busy";
  return device.state || "not started";
}

function stateClass(text) { return "state-" + text.replace(/[^a-z]+/g, "-"); }

function card(device) {
  const name = device.instanceName;
  const shown = stateOf(device);
  const node = element("article", null, { class: "card " + stateClass(shown), role: "listitem",
                                          "data-instance": name, "data-state": shown });
  if (name === state.selected) node.classList.add("selected");
  const iconBox = element("div", null, { class: "icon-box" });
  const icon = element("img", null, { class: "icon", alt: device.type + " icon" });
  icon.hidden = true;
  iconBox.append(icon);
  imageInto(icon, iconPath(device.type));
  const title = element("h3", name);
  const subtitle = element("p", device.longDisplayName, { class: "subtitle" });
  const facts = element("dl");
  const busy = state.busy[name];
  const last = state.lastResult[name];
  const lastText = last ? last.time + "  " + last.text : "(none yet)";
  for (const [label, value] of [["Connection", device.connection || "(none)"],
                                ["Deck plate", device.deckPlate || "(none)"],
                                ["Last result", busy ? busy.command + " is running…" : lastText]]) {
    const dd = element("dd", value);
    if (label === "Last result") dd.className = "last-result" + (last && last.failed && !busy ? " failure" : "");
    facts.append(element("dt", label), dd);
  }
  const actions = element("div", null, { class: "card-actions" });
  actions.append(element("span", shown === "busy" ? "busy" : shown, { class: "badge " + stateClass(shown) }));
  if (device.state === "error") {
    actions.append(element("span", "Error: answer needed", { class: "badge error-badge" }));
  }
  const open = element("button", "Open", { type: "button", class: "open", "aria-label": "Open " + name });
  open.addEventListener("click", () => select(name));
  actions.append(open);
  node.append(iconBox, title, subtitle, facts, actions);
  return node;
}

function renderDevices() {
  const box = $("devices");
  box.replaceChildren(...state.devices.map(card));
  $("no-devices").hidden = state.devices.length > 0;
  const names = $("audit-device-list");
  names.replaceChildren(...state.devices.map((d) => element("option", null, { value: d.instanceName })));
  showBusy();
}

async function refreshDevices() {
  await guarded("devices-error", async () => {
    const data = await api("GET", "devices");
    state.devices = data.devices;
    renderDevices();
    if (state.selected && !data.devices.some((d) => d.instanceName === state.selected)) {
      state.selected = "";
      $("device-section").hidden = true;
    }
  });
  loadStatus().catch(() => {});
  imageInto($("toolbar"), "toolbar.png", true);
}

function result(text, failed) {
  const item = element("li", utcNow() + "  " + text);
  if (failed) item.className = "failure";
  $("results").prepend(item);
}

function remember(name, text, failed) {
  state.lastResult[name] = { text, failed, time: utcNow() };
}

// Runs one device action: its reply goes to the results list, its failure
// to the device's error line (the one place that says it in full).
async function deviceAction(label, method, path, body) {
  const name = state.selected;
  $("device-error").textContent = "";
  try {
    const reply = await api(method, "devices/" + enc(name) + path, body);
    result(label + ": " + JSON.stringify(reply));
    remember(name, label + ": done", false);
    return reply;
  } catch (error) {
    if (error.gone || error.status === 401) return undefined;
    $("device-error").textContent = label + ": " + error.message;
    result(label + ": failed" + (error.body.hex ? " (" + error.body.hex + ")" : ""), true);
    remember(name, label + ": failed", true);
    if (error.body.hex) loadError(name, false);
    return undefined;
  }
}

const kAssemblyOperations = [
  ["load-commands", "GET"], ["unload-commands", "GET"], ["is-empty", "GET"], ["is-full", "GET"],
  ["has-barcode-reader", "GET"], ["load", "POST"], ["unload", "POST"], ["prepare", "POST"],
  ["enable-barcode", "POST"], ["barcode", "GET"], ["set-empty", "POST"], ["set-not-empty", "POST"],
];

function select(instanceName) {
  const device = state.devices.find((d) => d.instanceName === instanceName);
  if (!device) return;
  const changed = state.selected !== instanceName;
  state.selected = instanceName;
  for (const node of $("devices").children) {
    node.classList.toggle("selected", node.dataset.instance === instanceName);
  }
  $("device-heading").textContent = "Device " + instanceName;
  $("connection-input").value = device.connection;
  $("deck-input").value = device.deckPlate;
  if (changed) {
    $("device-error").textContent = "";
    $("error-view").replaceChildren();
    $("error-answers").replaceChildren();
    $("error-panel").hidden = true;
    $("setup-text").textContent = "";
    $("setup-edits").value = "";
  }
  const integration = state.integrations.find((i) => i.type === device.type);
  $("assembly").hidden = !(integration && integration.assemblyChange);
  $("device-section").hidden = false;
  showCommands(device.type);
  loadCommands(device);
  if (device.state === "error") loadError(instanceName, false);
  $("startup").focus();
}

// --- Commands the component names -------------------------------------------

// The commands a `Commands` control data text names: one line per command,
// its name and, for a command with an argument, a tab and a hint of the
// argument. A list that should not be offered (an empty name, two tabs on a
// line, a line over 1,024 bytes, more than 256 commands, a name given twice)
// is refused as a whole: null, and the command stays free text.
function commandList(text) {
  const commands = [];
  for (let line of text.split("\n")) {
    if (line.endsWith("\r")) line = line.slice(0, -1);
    if (line.trim() === "") continue;
    if (new TextEncoder().encode(line).length > 1024 || commands.length === 256) return null;
    const fields = line.split("\t");
    if (fields.length > 2 || fields[0].trim() === "") return null;
    if (commands.some((c) => c.name === fields[0])) return null;
    commands.push({ name: fields[0], hint: fields[1] || "" });
  }
  return commands.length ? commands : null;
}

// Asks the device's component once per integration type for the commands it
// names. A component that names none fails the question (the service
// records the library's alert) and keeps the free text field.
async function loadCommands(device) {
  const type = device.type;
  if (type in state.commands) return;
  state.commands[type] = null;
  try {
    const data = await api("GET", "devices/" + enc(device.instanceName) + "/commands");
    state.commands[type] = commandList(data.controlData || "");
  } catch (error) {
    // Free text, as for any component that names no commands.
  }
  const selected = state.devices.find((d) => d.instanceName === state.selected);
  if (selected && selected.type === type) showCommands(type);
}

function showCommands(type) {
  const commands = state.commands[type];
  $("command-choice-label").hidden = !commands;
  $("command1-label").hidden = !!commands;
  if (commands) {
    const choice = $("command-choice");
    const current = choice.value;
    choice.replaceChildren(...commands.map((c) => element("option", c.name, { value: c.name })));
    if (commands.some((c) => c.name === current)) choice.value = current;
  }
  showHint();
}

// The second text's hint: what the chosen command's argument is.
function showHint() {
  const commands = state.commands[(state.devices.find((d) => d.instanceName === state.selected) || {}).type];
  const command = commands && commands.find((c) => c.name === $("command-choice").value);
  $("command2").placeholder = command ? command.hint || "(no argument)" : "";
}

function chosenCommand() {
  return $("command-choice-label").hidden ? $("command1").value : $("command-choice").value;
}

function buildAssemblyButtons() {
  const box = $("assembly-buttons");
  for (const [operation, method] of kAssemblyOperations) {
    const button = element("button", operation, { type: "button", "data-operation": operation });
    button.addEventListener("click", async () => {
      const argument = $("assembly-argument").value;
      const path = "/assembly/" + operation + (method === "GET" ? "?argument=" + enc(argument) : "");
      await deviceAction(operation + " " + argument, method, path, method === "POST" ? { argument } : undefined);
    });
    box.append(button);
  }
}

// --- The failure that waits for an answer -----------------------------------

const kAnswers = [["retry", "Retry"], ["skip", "Skip"], ["abort", "Abort"]];

function named(value) {
  return value ? value.charAt(0).toUpperCase() + value.slice(1) : "";
}

function actionText(name, number) {
  if (name === "none") return "none";
  return name ? named(name) : "unnamed (" + number + ")";
}

// Shows the device's error: the failed operation the service keeps for it
// with the answers it offers, and, when `lastError` is asked for, the
// component's own last error, action and options as they stand. The failure
// line above is left as it is.
async function loadError(name, lastError) {
  let reply;
  try {
    reply = await api("GET", "devices/" + enc(name) + "/error");
  } catch (error) {
    if (!error.gone && error.status !== 401) $("device-error").textContent = "error: " + error.message;
    return;
  }
  if (name !== state.selected) return;
  const view = $("error-view");
  const answers = $("error-answers");
  view.replaceChildren();
  answers.replaceChildren();
  const failure = reply.failure;
  if (failure) {
    const rows = [["Operation", failure.command], ["Failed at", shownTime(failure.time)],
                  ["Result code", failure.hex || "(none)"]];
    // Said once: the failure line above holds the message when this panel
    // saw the failure happen.
    if (failure.message && !$("device-error").textContent.includes(failure.message)) {
      rows.push(["Failure", failure.message]);
    }
    rows.push(["Error action", actionText(failure.errorActionName, failure.errorAction)],
              ["Response options", failure.responseOptions.map(named).join(", ")]);
    for (const [label, value] of rows) view.append(element("dt", label), element("dd", value));
    for (const [answer, label] of kAnswers) {
      const offered = failure.responseOptions.includes(answer);
      const button = element("button", label, { type: "button", "data-answer": answer });
      button.disabled = !offered;
      if (answer === failure.errorActionName) button.classList.add("recommended");
      button.title = offered ? label + " the failed " + failure.command : "the component does not offer " + label;
      button.addEventListener("click", () => answerError(name, answer));
      answers.append(button);
    }
  }
  if (lastError || !failure) {
    // What the component reports now (a later success may have cleared it).
    for (const [label, value] of [["Last error", reply.lastError || "(none)"],
                                  ["Error action now", actionText(reply.errorActionName, reply.errorAction)],
                                  ["Response options now", reply.responseOptions.length
                                      ? reply.responseOptions.map(named).join(", ") : "(none given)"]]) {
      view.append(element("dt", label), element("dd", value));
    }
  }
  if (!failure && !lastError) view.replaceChildren();
  $("error-panel").querySelector("h3").textContent =
      failure ? "The last operation failed: answer it" : "The device's last error";
  $("error-panel").hidden = view.children.length === 0;
}

async function answerError(name, answer) {
  $("device-error").textContent = "";
  try {
    const reply = await api("POST", "devices/" + enc(name) + "/error/answer", { answer });
    result(named(answer) + ": " + JSON.stringify(reply));
    remember(name, named(answer) + " " + reply.command + ": done", false);
  } catch (error) {
    if (error.gone || error.status === 401) return;
    $("device-error").textContent = named(answer) + ": " + error.message;
    result(named(answer) + ": failed" + (error.body.hex ? " (" + error.body.hex + ")" : ""), true);
    remember(name, named(answer) + ": failed", true);
  }
  await refreshDevices();
  if (name === state.selected) loadError(name, false);
}

// --- Audit trail ------------------------------------------------------------

// Whether `text` names `device` as a word of its own.
function namesDevice(text, device) {
  let at = text.indexOf(device);
  while (at >= 0) {
    const before = at === 0 ? " " : text[at - 1];
    const after = text[at + device.length] === undefined ? " " : text[at + device.length];
    if (" '\"".includes(before) && " '\",.".includes(after)) return true;
    at = text.indexOf(device, at + 1);
  }
  return false;
}

// The view's query: its filters, and the page as an offset and a limit
// (page 1 holds the newest records). `page` null asks for the view's size.
function auditQuery(verify, page) {
  const query = new URLSearchParams();
  const filters = [["device", $("audit-device").value.trim()], ["from", $("audit-from").value.trim()],
                   ["to", $("audit-to").value.trim()], ["kind", $("audit-kind").value]];
  for (const [name, value] of filters) if (value) query.set(name, value);
  if ($("audit-all").checked) query.set("all", "true");
  if (page === null) {
    query.set("offset", "0");
    query.set("limit", "1");
  } else if (state.audit.total !== undefined) {
    const end = Math.max(0, state.audit.total - (page - 1) * kAuditPageSize);
    query.set("offset", String(Math.max(0, end - kAuditPageSize)));
    query.set("limit", String(Math.max(1, Math.min(kAuditPageSize, end))));
  }
  if (verify) query.set("verify", "1");
  // Percent-encoded throughout: a blank as %20, never as "+".
  return [...query].map(([name, value]) => enc(name) + "=" + enc(value)).join("&");
}

async function loadAudit(verify) {
  await guarded("audit-error", async () => {
    if (verify) $("audit-chain").textContent = "";
    // A service that pages the view says how many records it holds; the
    // page is then asked for by its place from the newest.
    const size = await api("GET", "audit?" + auditQuery(false, null));
    const paged = typeof size.total === "number";
    state.audit.total = paged ? size.total : undefined;
    if (paged) {
      state.audit.pages = Math.max(1, Math.ceil(size.total / kAuditPageSize));
      state.audit.page = Math.min(Math.max(1, state.audit.page), state.audit.pages);
    }
    const data = paged || verify ? await api("GET", "audit?" + auditQuery(verify, state.audit.page)) : size;
    const all = $("audit-all").checked;
    let shown = data.records.slice().reverse();
    let folded = typeof data.folded === "number" ? data.folded : 0;
    if (!paged) {
      // A service that does not page the view gives every record: the
      // filters and pages are applied here (times are ISO 8601 in UTC, so
      // text order is time order).
      const device = $("audit-device").value.trim();
      const from = $("audit-from").value.trim();
      const to = $("audit-to").value.trim();
      const kind = $("audit-kind").value;
      const kindOf = (record) => (record.kind || "").replace(/ /g, "-");
      shown = shown.filter((r) => (!device || namesDevice(r.text, device)) &&
          (!from || r.time >= from) && (!to || r.time <= to) && (!kind || kindOf(r) === kind));
      shown = shown.filter((r) => {
        if (all || !r.restated) return true;
        folded += 1;
        return false;
      });
      state.audit.pages = Math.max(1, Math.ceil(shown.length / kAuditPageSize));
      state.audit.page = Math.min(Math.max(1, state.audit.page), state.audit.pages);
      shown = shown.slice((state.audit.page - 1) * kAuditPageSize, state.audit.page * kAuditPageSize);
    }
    const body = $("audit").tBodies[0];
    body.replaceChildren();
    for (const record of shown) {
      const row = element("tr", null, { "data-kind": record.kind || "" });
      if (record.restated) row.className = "restated";
      row.append(element("td", record.id), element("td", shownTime(record.time), { title: record.time }),
                 element("td", record.kind || ""),
                 element("td", record.user), element("td", record.text + (record.restated ? " (restated)" : "")));
      body.append(row);
    }
    $("audit-page").textContent = "Page " + state.audit.page + " of " + state.audit.pages;
    $("audit-previous").disabled = state.audit.page <= 1;
    $("audit-next").disabled = state.audit.page >= state.audit.pages;
    $("audit-folded").textContent = folded ? folded + " restated record(s) folded" : "";
    // A verification stays shown, with its time, until the next one.
    if (data.note) $("audit-chain").textContent = data.note;
    if (verify && data.chain) {
      $("audit-chain").textContent = "Chain " + data.chain + " (verified " + utcNow() + ")";
      $("audit-chain").className = data.chain === "intact" ? "ok" : "error";
    }
  });
}

// --- Events -----------------------------------------------------------------

function eventText(type, value) {
  switch (type) {
    case "messageBox": return "message [" + value.style + "] " + value.text;
    case "failure": return "failure: " + value.command + " — " + value.message;
    case "audit": return "audit #" + value.id + ": " + value.text;
    case "componentProcess": return "component process: " + value.text;
    case "running": return "running: " + value.command;
    case "finished": return "finished: " + value.command + (value.exitCode ? " (failed)" : "");
    case "errorAnswer": return "answered " + value.answer + ": " + value.command + " of " + value.device;
    default: return type + ": " + (value.command || "");
  }
}

function showEvent(type, data, generation) {
  let value;
  try {
    value = JSON.parse(data);
  } catch (error) {
    return;
  }
  if (type !== "running" && type !== "finished") {
    const item = element("li", utcNow() + "  " + eventText(type, value));
    if (type === "failure" || type === "componentProcess") item.className = "failure";
    const list = $("events");
    list.prepend(item);
    while (list.children.length > 200) list.lastChild.remove();
  }
  if (type === "running" && value.device) {
    state.busy[value.device] = { command: value.command, since: Date.now() };
    renderDevices();
  }
  if (type === "finished" && value.device) {
    delete state.busy[value.device];
    state.lastResult[value.device] = { text: value.command + (value.exitCode ? ": failed" : ": done"),
                                       failed: value.exitCode !== 0, time: utcNow() };
    refreshDevices();
  }
  if (type === "devices" || type === "saved" || type === "errorAnswer") refreshDevices();
  if (type === "failure" || type === "errorAnswer") {
    if (state.selected && value.command && namesDevice(value.command, state.selected)) {
      loadError(state.selected, false);
    }
  }
  if (type === "audit" && generation === state.generation) reloadAuditSoon();
}

// A save writes many records at once: the view is read again once for them.
let auditTimer = 0;
function reloadAuditSoon() {
  clearTimeout(auditTimer);
  auditTimer = setTimeout(() => loadAudit(false), 300);
}

// The event stream, read with fetch so that the token goes in a header. It
// ends with the service; the status then says whether the service is gone.
async function followEvents(generation) {
  while (generation === state.generation && state.connected) {
    try {
      const response = await fetch("/api/v1/events", { headers: headers() });
      if (response.status === 401) { refused(); return; }
      if (!response.ok) throw new Error("HTTP " + response.status);
      const reader = response.body.getReader();
      const decoder = new TextDecoder();
      let buffer = "";
      for (;;) {
        const { value, done } = await reader.read();
        if (done || generation !== state.generation) break;
        buffer += decoder.decode(value, { stream: true });
        let end;
        while ((end = buffer.indexOf("\n\n")) >= 0) {
          const block = buffer.slice(0, end);
          buffer = buffer.slice(end + 2);
          let type = "message";
          let data = "";
          for (const line of block.split("\n")) {
            if (line.startsWith("event: ")) type = line.slice(7);
            else if (line.startsWith("data: ")) data += line.slice(6);
          }
          if (data) showEvent(type, data, generation);
        }
      }
    } catch (error) {
      // Asked below whether the service went away.
    }
    if (generation !== state.generation) return;
    try {
      await loadStatus();
    } catch (error) {
      return;  // the banner and the reconnection took over
    }
    await new Promise((resolve) => setTimeout(resolve, 1000));
  }
}

// --- Wiring -----------------------------------------------------------------

function wire() {
  $("save").addEventListener("click", () => guarded("devices-error", async () => {
    await api("POST", "save");
    await refreshDevices();
    await loadAudit(false);
  }));
  $("cancel").addEventListener("click", () => guarded("devices-error", async () => {
    await api("POST", "cancel");
    await refreshDevices();
  }));
  $("set-connection").addEventListener("click", async () => {
    if (await deviceAction("set connection", "PUT", "/connection", { value: $("connection-input").value })) refreshDevices();
  });
  $("set-deck").addEventListener("click", async () => {
    if (await deviceAction("set deck", "PUT", "/deck", { value: $("deck-input").value })) refreshDevices();
  });
  $("edit-setup").addEventListener("click", async () => {
    const set = $("setup-edits").value.split("\n").map((l) => l.trim()).filter((l) => l);
    const reply = await deviceAction("setup", "POST", "/setup", { set });
    if (reply) { $("setup-text").textContent = reply.setup; refreshDevices(); }
  });
  $("startup").addEventListener("click", async () => {
    await deviceAction("startup", "POST", "/startup", {});
    refreshDevices();
  });
  $("shutdown").addEventListener("click", async () => {
    await deviceAction("shutdown", "POST", "/shutdown", {});
    refreshDevices();
  });
  $("run").addEventListener("click", async () => {
    const command = chosenCommand();
    await deviceAction("run " + command, "POST", "/run", { text1: command, text2: $("command2").value });
    refreshDevices();
  });
  $("command-choice").addEventListener("change", showHint);
  $("functions").addEventListener("click", async () => {
    const reply = await deviceAction("functions", "GET", "/functions");
    if (!reply) return;
    $("function-list").replaceChildren(...reply.functions.map((f) => element("option", null, { value: f })));
  });
  $("control-get").addEventListener("click", async () => {
    const reply = await deviceAction("get " + $("control-function").value, "GET", "/control/" + enc($("control-function").value));
    if (reply) $("control-data").value = reply.controlData;
  });
  $("control-set").addEventListener("click", () => deviceAction("set " + $("control-function").value, "PUT",
      "/control/" + enc($("control-function").value), { data: $("control-data").value }));
  $("control-valid").addEventListener("click", () => deviceAction("valid " + $("control-data").value, "POST",
      "/control-valid", { data: $("control-data").value, function: $("control-function").value }));
  $("error").addEventListener("click", () => loadError(state.selected, true));
  $("audit-filters").addEventListener("submit", (event) => {
    event.preventDefault();
    state.audit.page = 1;
    loadAudit(false);
  });
  $("audit-all").addEventListener("change", () => { state.audit.page = 1; loadAudit(false); });
  $("audit-kind").addEventListener("change", () => { state.audit.page = 1; loadAudit(false); });
  $("audit-verify").addEventListener("click", () => loadAudit(true));
  $("audit-previous").addEventListener("click", () => { state.audit.page -= 1; loadAudit(false); });
  $("audit-next").addEventListener("click", () => { state.audit.page += 1; loadAudit(false); });
  $("reconnect").addEventListener("click", () => { clearTimeout(reconnectTimer); reconnect(); });
  $("token-form").addEventListener("submit", (event) => {
    event.preventDefault();
    state.token = $("token-input").value.trim();
    $("token-input").value = "";
    sessionStorage.setItem("integration-host-token", state.token);
    $("token-overlay").hidden = true;
    start();
  });
  // A token given to a tab that is already open.
  window.addEventListener("hashchange", () => {
    if (!takeTokenFromAddress()) return;
    $("token-overlay").hidden = true;
    start();
  });
  setInterval(showBusy, 1000);
  buildAssemblyButtons();
}

async function start() {
  const generation = ++state.generation;
  $("service-status").textContent = "Connecting…";
  try {
    await loadStatus();
  } catch (error) {
    if (!error.gone && error.status !== 401) {
      $("service-status").textContent = "Not connected: " + error.message;
    }
    return;
  }
  if (generation !== state.generation) return;
  $("banner").hidden = true;
  await loadIntegrations();
  await refreshDevices();
  await loadAudit(false);
  followEvents(generation);
}

document.addEventListener("DOMContentLoaded", () => {
  takeTokenFromAddress();
  state.token = sessionStorage.getItem("integration-host-token") || "";
  wire();
  start();
});
