// The device panel: every action is one request to the host service's API;
// what the page shows comes from the service's replies and events only.
// Values are always set as text, never as markup.
"use strict";

const state = { token: "", devices: [], integrations: [], selected: "" };

function $(id) { return document.getElementById(id); }

function element(tag, text, attributes) {
  const node = document.createElement(tag);
  if (text !== undefined && text !== null) node.textContent = String(text);
  for (const [name, value] of Object.entries(attributes || {})) node.setAttribute(name, value);
  return node;
}

// An error of the API as one line: the message, the result code with its
// name, and the component's own last error text when there is one.
class ApiError extends Error {
  constructor(status, body) {
    let text = body && body.message ? body.message : "HTTP " + status;
    if (body && body.hex) text += " [" + body.hex + (body.name ? " " + body.name : "") + "]";
    if (body && body.lastError && !text.includes(body.lastError)) text += " — component: " + body.lastError;
    super(text);
    this.status = status;
  }
}

function headers() {
  const h = { "Content-Type": "application/json" };
  if (state.token) h.Authorization = "Bearer " + state.token;
  return h;
}

async function api(method, path, body) {
  const response = await fetch("/api/v1/" + path, {
    method, headers: headers(), body: body === undefined ? undefined : JSON.stringify(body),
  });
  if (response.status === 401) { askForToken("The service wants a valid token."); }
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
// action happened) and clearing it on success.
async function guarded(errorId, work) {
  const line = $(errorId);
  line.textContent = "";
  try {
    return await work();
  } catch (error) {
    line.textContent = error.message;
    return undefined;
  }
}

function askForToken(message) {
  $("token-form").hidden = false;
  $("token-error").textContent = message || "";
  $("token-input").focus();
}

async function loadStatus() {
  const status = await api("GET", "status");
  $("service-status").textContent = "Service " + status.pid + " for " + status.tree +
      (status.running ? " — running " + status.running.command + " for " + status.running.seconds + " s" : "");
  $("unsaved").textContent = status.unsaved ? "Unsaved changes" : "";
  return status;
}

async function imageInto(img, path) {
  try {
    const blob = await api("GET", path);
    if (img.dataset.url) URL.revokeObjectURL(img.dataset.url);
    img.dataset.url = URL.createObjectURL(blob);
    img.src = img.dataset.url;
    img.hidden = false;
  } catch (error) {
    img.hidden = true;
  }
}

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
      imageInto(icon, "integrations/" + enc(integration.type) + "/large.png");
      row.append(iconCell, element("td", integration.type + (integration.isolated ? " (own process)" : "")),
                 element("td", integration.longDisplayName),
                 element("td", (integration.connections || []).join(", ")),
                 element("td", integration.assemblyChange ? "yes" : "no"));
      const addCell = element("td");
      const connection = element("select", null, { "aria-label": "Connection for a new " + integration.type });
      for (const name of integration.connections || []) connection.append(element("option", name));
      const add = element("button", "Add " + integration.type, { type: "button", class: "add" });
      add.addEventListener("click", () => guarded("integrations-error", async () => {
        const body = { type: integration.type };
        if (connection.value) body.connection = connection.value;
        const added = await api("POST", "devices", body);
        await refreshDevices();
        select(added.instanceName);
      }));
      addCell.append(connection, add);
      row.append(addCell);
      body.append(row);
    }
  });
}

async function refreshDevices() {
  await guarded("devices-error", async () => {
    const data = await api("GET", "devices");
    state.devices = data.devices;
    const body = $("devices").tBodies[0];
    body.replaceChildren();
    for (const device of data.devices) {
      const row = element("tr", null, { "data-instance": device.instanceName });
      if (device.instanceName === state.selected) row.className = "selected";
      const open = element("button", "Open", { type: "button", "aria-label": "Open " + device.instanceName });
      open.addEventListener("click", () => select(device.instanceName));
      const action = element("td");
      action.append(open);
      row.append(element("td", device.instanceName), element("td", device.longDisplayName),
                 element("td", device.connection), element("td", device.deckPlate),
                 element("td", device.state || "not started"), action);
      body.append(row);
    }
    if (state.selected && !data.devices.some((d) => d.instanceName === state.selected)) {
      state.selected = "";
      $("device-section").hidden = true;
    }
  });
  loadStatus().catch(() => {});
  imageInto($("toolbar"), "toolbar.png");
}

function result(text, failed) {
  const item = element("li", new Date().toLocaleTimeString() + "  " + text);
  if (failed) item.className = "failure";
  $("results").prepend(item);
}

// Runs one device action: its reply goes to the results list, its failure
// to the device's error line and the results list.
async function deviceAction(label, method, path, body) {
  $("device-error").textContent = "";
  try {
    const reply = await api(method, "devices/" + enc(state.selected) + path, body);
    result(label + ": " + JSON.stringify(reply));
    return reply;
  } catch (error) {
    $("device-error").textContent = label + ": " + error.message;
    result(label + ": " + error.message, true);
    return undefined;
  }
}

const kAssemblyOperations = [
  ["load-commands", "GET"], ["unload-commands", "GET"], ["is-empty", "GET"], ["is-full", "GET"],
  ["has-barcode-reader", "GET"], ["load", "POST"], ["unload", "POST"], ["prepare", "POST"],
  ["enable-barcode", "POST"], ["barcode", "GET"], ["set-empty", "POST"], ["set-not-empty", "POST"],
];

function select(instanceName) {
  state.selected = instanceName;
  const device = state.devices.find((d) => d.instanceName === instanceName);
  if (!device) return;
  for (const row of $("devices").tBodies[0].rows) {
    row.className = row.dataset.instance === instanceName ? "selected" : "";
  }
  $("device-heading").textContent = "Device " + instanceName;
  $("connection-input").value = device.connection;
  $("deck-input").value = device.deckPlate;
  $("device-error").textContent = "";
  $("error-view").replaceChildren();
  $("setup-text").textContent = "";
  const integration = state.integrations.find((i) => i.type === device.type);
  $("assembly").hidden = !(integration && integration.assemblyChange);
  $("device-section").hidden = false;
  $("startup").focus();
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

async function showError() {
  const reply = await deviceAction("error", "GET", "/error");
  if (!reply) return;
  const view = $("error-view");
  view.replaceChildren();
  for (const [name, value] of [["Last error", reply.lastError], ["Error action", reply.errorAction],
                               ["Response options", reply.errorResponseOptions]]) {
    view.append(element("dt", name), element("dd", value === "" ? "(none)" : value));
  }
}

async function loadAudit(verify) {
  await guarded("audit-error", async () => {
    $("audit-chain").textContent = "";
    const data = await api("GET", "audit" + (verify ? "?verify=1" : ""));
    const body = $("audit").tBodies[0];
    body.replaceChildren();
    for (const record of data.records) {
      const row = element("tr");
      row.append(element("td", record.id), element("td", record.time), element("td", record.user),
                 element("td", record.text));
      body.append(row);
    }
    if (data.note) $("audit-chain").textContent = data.note;
    if (verify && data.chain) {
      $("audit-chain").textContent = "Chain " + data.chain;
      $("audit-chain").className = "ok";
    }
  });
}

function showEvent(type, data) {
  let text = type;
  try {
    const value = JSON.parse(data);
    if (type === "messageBox") text += " [" + value.style + "] " + value.text;
    else if (type === "failure") text += ": " + value.command + " — " + value.message + (value.lastError ? " — component: " + value.lastError : "");
    else if (type === "audit") text += " #" + value.id + ": " + value.text;
    else if (type === "componentProcess") text += ": " + value.text;
    else text += ": " + (value.command || "");
  } catch (error) {
    text += " " + data;
  }
  const item = element("li", new Date().toLocaleTimeString() + "  " + text);
  if (type === "failure" || type === "componentProcess") item.className = "failure";
  const list = $("events");
  list.prepend(item);
  while (list.children.length > 200) list.lastChild.remove();
  if (type === "devices" || type === "saved") refreshDevices();
  if (type === "audit") loadAudit(false);
}

// The event stream, read with fetch so that the token goes in a header.
async function followEvents() {
  for (;;) {
    try {
      const response = await fetch("/api/v1/events", { headers: headers() });
      if (!response.ok) throw new Error("HTTP " + response.status);
      const reader = response.body.getReader();
      const decoder = new TextDecoder();
      let buffer = "";
      for (;;) {
        const { value, done } = await reader.read();
        if (done) break;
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
          if (data) showEvent(type, data);
        }
      }
    } catch (error) {
      // The service went away or is restarting: try again shortly.
    }
    await new Promise((resolve) => setTimeout(resolve, 2000));
  }
}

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
    if (await deviceAction("startup", "POST", "/startup", {})) refreshDevices();
  });
  $("shutdown").addEventListener("click", async () => {
    if (await deviceAction("shutdown", "POST", "/shutdown", {})) refreshDevices();
  });
  $("run").addEventListener("click", () => deviceAction("run " + $("command1").value, "POST", "/run",
                                                        { text1: $("command1").value, text2: $("command2").value }));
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
  $("error").addEventListener("click", showError);
  $("audit-refresh").addEventListener("click", () => loadAudit(false));
  $("audit-verify").addEventListener("click", () => loadAudit(true));
  $("token-form").addEventListener("submit", (event) => {
    event.preventDefault();
    state.token = $("token-input").value.trim();
    sessionStorage.setItem("integration-host-token", state.token);
    $("token-form").hidden = true;
    start();
  });
  buildAssemblyButtons();
}

async function start() {
  try {
    await loadStatus();
  } catch (error) {
    if (error.status !== 401) $("service-status").textContent = "No answer from the service: " + error.message;
    return;
  }
  await loadIntegrations();
  await refreshDevices();
  await loadAudit(false);
  followEvents();
}

document.addEventListener("DOMContentLoaded", () => {
  // A token in the address's fragment never reaches a server or a log; it is
  // moved to this tab's session storage and taken out of the address.
  const match = /(?:^#|&)token=([^&]+)/.exec(location.hash);
  if (match) {
    sessionStorage.setItem("integration-host-token", decodeURIComponent(match[1]));
    history.replaceState(null, "", location.pathname);
  }
  state.token = sessionStorage.getItem("integration-host-token") || "";
  wire();
  start();
});
