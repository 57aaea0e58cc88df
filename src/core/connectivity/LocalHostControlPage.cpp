/*
 * Assembles the browser-control page served at "/" from an inline HTML, style and script template,
 * filling its placeholders once with the dashboard link, the keyring sentences and the two waits.
 * In the page, the script reads the token from the URL fragment, clears the fragment from the
 * address bar, and sends the token as the X-Vintrel-Local-Token header on every call. It polls
 * /api/status, renders each snapshot, and posts actions, each followed at once by a status
 * refresh. A call failure is sorted into expired, refused, timeout, unreachable or unreadable;
 * only an expired token (HTTP 401) stops polling for good.
 */
#include "core/connectivity/LocalHostControlPage.h"

#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "BuildSettings.h"
#include "core/connectivity/KeyringState.h"
#include "core/platform/Url.h"

namespace vintrel {

namespace {

// Every text the script shows is set as plain text (textContent), never parsed as markup.
constexpr std::string_view kPageTemplate = R"PAGE(<!doctype html>
<html lang="en">
<head>
<meta charset="utf-8">
<meta name="viewport" content="width=device-width, initial-scale=1">
<meta name="color-scheme" content="light">
<title>Vintrel Host</title>
<style>
:root { color-scheme: light; }
[hidden] { display: none !important; }
* { box-sizing: border-box; }
body {
  margin: 0;
  min-height: 100vh;
  background: linear-gradient(145deg, #e7efe8, #f2efe7 45%);
  color: #152019;
  font: 15px system-ui, -apple-system, "Segoe UI", Roboto, "Helvetica Neue", Arial, sans-serif;
}
main { max-width: 720px; margin: 5vh auto; padding: 0 1rem 5vh; display: grid; gap: 1rem; }
.card {
  background: #fffdf8;
  border: 1px solid #d8d0c1;
  border-radius: 18px;
  padding: 1.2rem;
  box-shadow: 0 10px 30px rgba(21, 32, 25, 0.08);
}
h1, h2 { margin: 0 0 0.7rem; }
h1 { font-size: 1.5rem; }
h2 { font-size: 1.1rem; }
p { margin: 0.5rem 0; }
.small { font-size: 0.85rem; color: #68736c; }
.status-line { display: flex; align-items: center; gap: 0.55rem; font-size: 1.2rem; font-weight: 750; }
#dot { width: 0.8rem; height: 0.8rem; border-radius: 50%; background: #a06412; flex: none; }
#dot.online { background: #17643e; }
#detail { color: #68736c; }
.row { display: flex; flex-wrap: wrap; gap: 0.5rem; margin-top: 0.8rem; }
button, input { font: inherit; border-radius: 10px; }
button { padding: 0.55rem 1rem; cursor: pointer; }
button.primary { background: #17643e; color: #ffffff; font-weight: 700; border: 1px solid #17643e; }
button.secondary { background: #ffffff; color: #152019; border: 1px solid #d8d0c1; }
button:disabled { opacity: 0.45; cursor: not-allowed; }
input { flex: 1; min-width: 0; padding: 0.55rem 0.7rem; border: 1px solid #d8d0c1; background: #ffffff; color: #152019; }
a { color: #17643e; }
table { width: 100%; border-collapse: collapse; margin-top: 0.6rem; }
th, td { text-align: left; padding: 0.45rem 0.4rem; border-bottom: 1px solid #d8d0c1; vertical-align: top; }
th { font-size: 0.8rem; font-weight: 600; color: #68736c; }
td.passed { color: #17643e; font-weight: 700; }
td.failed { color: #a3331f; font-weight: 700; }
#logs {
  margin: 0;
  padding: 0.8rem;
  max-height: 220px;
  overflow: auto;
  white-space: pre-wrap;
  overflow-wrap: anywhere;
  background: #17211c;
  color: #dff5e8;
  border-radius: 10px;
  font: 12px ui-monospace, "SFMono-Regular", Menlo, Consolas, "Liberation Mono", monospace;
}
@media (max-width: 520px) {
  .pair-row { flex-direction: column; }
  button { width: 100%; }
}
</style>
</head>
<body>
<main>
  <section class="card">
    <h1>Vintrel Host</h1>
    <div class="status-line"><span id="dot"></span><span id="status">Connecting…</span></div>
    <p id="detail">This page controls the Vintrel app running on this computer.</p>
    <div class="row">
      <button id="start" class="primary" disabled>Start host</button>
      <button id="pause" class="secondary" disabled>Pause</button>
      <button id="stop" class="secondary" disabled>Stop</button>
      <button id="refresh" class="secondary">Refresh</button>
    </div>
  </section>
  <section class="card">
    <h2>Pair this computer</h2>
    <p class="small">Generate a one-use code at <a href="@DASHBOARD_URL@" target="_blank" rel="noreferrer noopener">@DASHBOARD_HOST@</a>, then paste it here.</p>
    <div class="row pair-row">
      <input id="pairCode" type="password" autocomplete="off" placeholder="vt_pair_…">
      <button id="pair" class="primary">Pair computer</button>
    </div>
  </section>
  <section class="card" id="benchmarkCard">
    <h2>Benchmark</h2>
    <p id="benchmarkSummary">Waiting for first benchmark</p>
    <p id="benchmarkCaption" class="small" hidden></p>
    <table id="benchmarkTests">
      <thead><tr><th>Test</th><th>Result</th><th>Details</th></tr></thead>
      <tbody></tbody>
    </table>
    <div class="row">
      <button id="rerunFailed" class="primary" disabled>Re-run failed tests</button>
      <button id="rerunAll" class="secondary" disabled>Run benchmark again</button>
    </div>
  </section>
  <section class="card">
    <h2>Recent host log</h2>
    <pre id="logs">No log lines yet.</pre>
    <p id="pollNote" class="small">Status refresh is bounded and pauses while this tab is hidden.</p>
  </section>
</main>
<script>
"use strict";
let token = new URLSearchParams(location.hash.slice(1)).get("token") || "";
let timer = null;
let delay = 3000;
let stopped = false;
let inFlight = false;
let benchmarkTests = [];
let failedBenchmarks = [];
// What to say of the pairing for each keyring state the status names.
const keyringSentences = @KEYRING_SENTENCES@;
// How long a call waits for the host's answer (ms): a status, and an action, whose answer may wait
// for the keyring or the control plane.
const statusWait = @STATUS_WAIT_MS@;
const actionWait = @ACTION_WAIT_MS@;
// What the page says when a call gets no usable answer. A browser's own error text never shows.
const failureTexts = {
  unreachable: {
    state: "Not reachable",
    detail: "Vintrel Host is not running or cannot be reached.",
    reason: "the host could not be reached",
    note: "The request got no answer: Vintrel Host is not running or cannot be reached.",
  },
  timeout: {
    state: "Not answering",
    detail: "Vintrel Host did not answer in time. It may be busy or no longer running.",
    reason: "the host did not answer in time",
    note: "Vintrel Host did not answer the request in time.",
  },
  unreadable: {
    state: "Not answering",
    detail: "Vintrel Host's answer could not be read.",
    reason: "the host's answer could not be read",
    note: "Vintrel Host's answer to the request could not be read.",
  },
};
const expiredSentence = "This link has expired. Open Browser Control again from the Vintrel menu in the tray.";

const byId = (id) => document.getElementById(id);

// A refused action's message, kept until the next action: a poll writes it again in place of its own note.
let refusal = null;
// Set once the host refuses the token: it never accepts it again, so nothing more is asked.
let expired = false;
// Set while an action waits for its answer.
let acting = false;
// Set while the state line says the host gave no usable status.
let unavailable = false;

// A call without a usable answer. kind: "expired" (the token was refused), "refused" (the host
// answered with an error; reason is its code), or a key of failureTexts.
class CallFailure extends Error {
  constructor(kind, reason) {
    super(reason);
    this.kind = kind;
  }
}

function failureOf(kind, code) {
  if (kind === "expired") return new CallFailure(kind, expiredSentence);
  if (kind === "refused") return new CallFailure(kind, code);
  return new CallFailure(kind, failureTexts[kind].reason);
}

// Anything else that went wrong on the way (a malformed status, say) counts as an unreadable answer.
function asFailure(error) {
  return error instanceof CallFailure ? error : failureOf("unreadable");
}

function setNote(text) {
  byId("pollNote").textContent = text;
}

function backOff() {
  delay = Math.min(Math.max(5000, delay * 2), 60000);
}

function disableActions() {
  for (const id of ["start", "pause", "stop", "pair", "rerunFailed", "rerunAll"]) byId(id).disabled = true;
}

// The host gave no usable status: the state line says so, and nothing offers what it cannot do.
function showUnavailable(kind) {
  unavailable = true;
  byId("status").textContent = failureTexts[kind].state;
  byId("dot").classList.remove("online");
  byId("detail").textContent = failureTexts[kind].detail;
  disableActions();
}

// The host refused the token (a link from an earlier run, or a reloaded page): polling ends here.
function showExpired() {
  expired = true;
  clearTimeout(timer);
  timer = null;
  byId("status").textContent = "Link expired";
  byId("dot").classList.remove("online");
  byId("detail").textContent = expiredSentence;
  for (const button of document.querySelectorAll("button")) button.disabled = true;
  setNote("Status refresh has stopped.");
}

async function call(path, body) {
  const controller = new AbortController();
  let timedOut = false;
  const abortTimer = setTimeout(() => {
    timedOut = true;
    controller.abort();
  }, body === undefined ? statusWait : actionWait);
  const headers = { "X-Vintrel-Local-Token": token };
  const request = { method: body === undefined ? "GET" : "POST", headers, cache: "no-store", signal: controller.signal };
  if (body !== undefined) {
    headers["Content-Type"] = "application/json";
    request.body = body;
  }
  let response;
  try {
    response = await fetch(path, request);
  } catch {
    throw failureOf(timedOut ? "timeout" : "unreachable");
  } finally {
    clearTimeout(abortTimer);
  }
  let text;
  try {
    text = await response.text();
  } catch {
    throw failureOf("unreachable");
  }
  let value;
  try {
    value = JSON.parse(text);
  } catch {
    value = undefined;
  }
  if (response.status === 401) throw failureOf("expired");
  if (!response.ok) {
    const code = value && typeof value === "object" ? value.error : undefined;
    throw failureOf("refused", code ? String(code) : "HTTP " + response.status);
  }
  if (!value || typeof value !== "object" || Array.isArray(value)) throw failureOf("unreadable");
  return value;
}

function schedule() {
  clearTimeout(timer);
  timer = null;
  if (stopped || expired || document.hidden) return;
  const jittered = Math.round(delay * (0.85 + Math.random() * 0.3));
  timer = setTimeout(() => refresh(false), jittered);
}

// keepNote: the poll that follows an action leaves the action's message in place.
async function refresh(keepNote) {
  if (expired || inFlight || document.hidden) return;
  inFlight = true;
  try {
    const snapshot = await call("/api/status");
    render(snapshot);
    delay = 5000;
    if (!keepNote) setNote(refusal ?? "Connected. Next bounded refresh in about 5 seconds.");
  } catch (error) {
    const failure = asFailure(error);
    if (failure.kind === "expired") {
      showExpired();
      return;
    }
    if (failure.kind !== "refused") showUnavailable(failure.kind);
    backOff();
    setNote("Status unavailable (" + failure.message + "). Backing off to about " + Math.round(delay / 1000) + " seconds.");
  } finally {
    inFlight = false;
    schedule();
  }
}

async function action(path, body) {
  for (const button of document.querySelectorAll("button")) button.disabled = true;
  acting = true;
  refusal = null;
  try {
    const result = await call(path, JSON.stringify(body === undefined ? {} : body));
    if (result.ok === false) refusal = String(result.message);
    setNote(String(result.message));
    delay = 2000;
    await refresh(true);
  } catch (error) {
    const failure = asFailure(error);
    if (failure.kind === "expired") {
      showExpired();
      return;
    }
    refusal = failure.kind === "refused" ? failure.message : failureTexts[failure.kind].note;
    setNote(refusal);
    backOff();
    // No answer at all: a poll at once shows whether the host is still there.
    if (failure.kind === "refused") {
      schedule();
    } else {
      await refresh(true);
    }
  } finally {
    acting = false;
    if (!expired) {
      byId("refresh").disabled = false;
      byId("pair").disabled = unavailable;
    }
  }
}

function addCell(row, text) {
  const cell = row.insertCell();
  cell.textContent = text;
  return cell;
}

function renderBenchmark(benchmark) {
  const card = byId("benchmarkCard");
  if (!benchmark) {
    card.hidden = true;
    return;
  }
  card.hidden = false;
  byId("benchmarkSummary").textContent = benchmark.summary;
  const caption = byId("benchmarkCaption");
  caption.textContent = benchmark.caption || "";
  caption.hidden = !benchmark.caption;
  const tests = Array.isArray(benchmark.tests) ? benchmark.tests : [];
  const body = byId("benchmarkTests").tBodies[0];
  body.replaceChildren();
  for (const test of tests) {
    const row = body.insertRow();
    addCell(row, test.label);
    addCell(row, test.statusLabel).className = String(test.status);
    addCell(row, test.detail);
  }
  benchmarkTests = tests.map((test) => test.id);
  failedBenchmarks = Array.isArray(benchmark.failedTests) ? benchmark.failedTests : [];
  const busy = benchmark.phase === "queued" || benchmark.phase === "running";
  byId("rerunFailed").disabled = !(benchmark.canRerun && !busy && failedBenchmarks.length > 0);
  byId("rerunAll").disabled = !(benchmark.canRerun && !busy);
}

function render(snapshot) {
  unavailable = false;
  byId("status").textContent = snapshot.stateLabel;
  byId("dot").classList.toggle("online", snapshot.state === "online");
  const reasons = Array.isArray(snapshot.activePauseReasons) ? snapshot.activePauseReasons : [];
  // "Not paired yet." only when the keyring answered that no item is stored: a locked or silent
  // keyring says so instead.
  const keyring = typeof snapshot.keyring === "string" ? snapshot.keyring : (snapshot.paired ? "paired" : "notPaired");
  byId("detail").textContent = snapshot.paired
    ? (reasons.length > 0 ? "Paused for " + reasons.join(", ") + "." : "Paired.")
    : (Object.hasOwn(keyringSentences, keyring) && keyring !== "paired" ? keyringSentences[keyring] : keyringSentences.unreadable);
  byId("start").disabled = !snapshot.canStart;
  const pause = byId("pause");
  pause.disabled = !snapshot.canTogglePause;
  pause.textContent = snapshot.paused ? "Resume" : "Pause";
  byId("stop").disabled = snapshot.state === "stopped";
  if (!acting) byId("pair").disabled = false;
  const logs = Array.isArray(snapshot.recentLogs) ? snapshot.recentLogs : [];
  byId("logs").textContent = logs.length > 0 ? logs.join("\n") : "No log lines yet.";
  renderBenchmark(snapshot.benchmark);
}

history.replaceState(null, "", location.pathname);

byId("start").addEventListener("click", () => action("/api/start"));
byId("pause").addEventListener("click", () => action("/api/toggle-pause"));
byId("stop").addEventListener("click", () => action("/api/stop"));
byId("refresh").addEventListener("click", () => {
  delay = 0;
  refresh(false);
});
byId("pair").addEventListener("click", async () => {
  const input = byId("pairCode");
  try {
    await action("/api/pair", { code: input.value.trim() });
  } finally {
    input.value = "";
  }
});
byId("rerunFailed").addEventListener("click", () => action("/api/rerun-benchmarks", { tests: failedBenchmarks }));
byId("rerunAll").addEventListener("click", () => action("/api/rerun-benchmarks", { tests: benchmarkTests }));
document.addEventListener("visibilitychange", () => {
  if (document.hidden) {
    clearTimeout(timer);
    timer = null;
  } else {
    delay = 1000;
    refresh(false);
  }
});
window.addEventListener("pagehide", () => {
  stopped = true;
  clearTimeout(timer);
  timer = null;
});

refresh(false);
</script>
</body>
</html>
)PAGE";

// Swaps each of the five characters HTML treats specially for an entity, so a value can sit inside
// a double-quoted attribute or between tags without ending it; for example, a&b"c becomes
// a&amp;b&quot;c. Other bytes, including UTF-8 sequences, are copied unchanged.
std::string escapedForHTML(std::string_view text) {
    std::string escaped;
    // The result is built one character at a time and can grow up to six times the input, since
    // each double quote becomes the six characters &quot;.
    for (const char c : text) {
        switch (c) {
            case '&':
                escaped += "&amp;";
                break;
            case '<':
                escaped += "&lt;";
                break;
            case '>':
                escaped += "&gt;";
                break;
            case '"':
                escaped += "&quot;";
                break;
            // The single quote is escaped too, so the result also fits a single-quoted attribute.
            case '\'':
                escaped += "&#39;";
                break;
            default:
                escaped += c;
        }
    }
    return escaped;
}

// Replaces every occurrence of placeholder in text with value. The search resumes just past the
// inserted value, so a value that itself contains the placeholder is never rescanned; for example,
// replacing "@X@" with "a@X@" in "@X@@X@" gives "a@X@a@X@" after two replacements, and then the
// search finds nothing.
void replaceAll(std::string& text, std::string_view placeholder, const std::string& value) {
    for (auto at = text.find(placeholder); at != std::string::npos; at = text.find(placeholder, at + value.size())) {
        text.replace(at, placeholder.size(), value);
    }
}

// The sentence of every keyring state as a JSON object for the script; "<" is escaped so that no
// text can end the script element.
std::string keyringSentencesScript() {
    // An ordered_json object keeps insertion order, so the keys come out in the declaration order
    // of kKeyringStates, one entry per state, each mapped to its keyringStateSentence().
    nlohmann::ordered_json sentences = nlohmann::ordered_json::object();
    for (const KeyringState state : kKeyringStates) {
        // The script's render() looks up the snapshot's keyring name here only when the snapshot
        // is not paired. A name it does not hold, or "paired" itself, shows the unreadable
        // sentence, and a snapshot without a keyring field counts as notPaired.
        sentences[std::string(keyringStateName(state))] = keyringStateSentence(state);
    }
    std::string script;
    for (const char c : sentences.dump()) {
        if (c == '<') {
            script += "\\u003c";
        } else {
            script += c;
        }
    }
    return script;
}

// Fills the template's five placeholders. The dashboard address and its host go through
// escapedForHTML because they land in an href attribute and in link text; the keyring object and
// the two waits are pasted into the script as literals, the object with its own escaping and the
// waits as plain integers.
std::string buildPage() {
    const std::string dashboard = build::kProviderDashboardURL;
    // When the address parses and has a non-empty host, the link text shows just that host;
    // otherwise it falls back to the whole address.
    const auto url = Url::parse(dashboard);
    const std::string host = url && !url->host().empty() ? url->host() : dashboard;
    // kPageTemplate is a string_view over a constant, so the placeholders are filled in a copy.
    std::string page(kPageTemplate);
    // The link opens in a new tab with rel "noreferrer noopener", so the dashboard gets neither a
    // referrer nor a window handle back to this page.
    replaceAll(page, "@DASHBOARD_URL@", escapedForHTML(dashboard));
    // The host is escaped as well, because between tags a "<" in it would otherwise start markup.
    replaceAll(page, "@DASHBOARD_HOST@", escapedForHTML(host));
    // This text is already escaped for the script element, so it must not also go through
    // escapedForHTML: script content is raw text, and an entity such as &amp; would show
    // literally.
    replaceAll(page, "@KEYRING_SENTENCES@", keyringSentencesScript());
    // count() gives a bare integer of milliseconds, for example 5000 for the status wait. The
    // script's call() aborts a GET after statusWait and a POST after actionWait; an aborted fetch
    // counts as a timeout and any other fetch error as unreachable. A failed poll doubles the poll
    // delay within 5000 to 60000 ms (5000, 10000, 20000, 40000, 60000), and each scheduled poll
    // waits 85 to 115 percent of that delay. A good poll sets the delay back to 5000.
    replaceAll(page, "@STATUS_WAIT_MS@", std::to_string(kLocalHostControlPageStatusWait.count()));
    // After an action answers, the script sets the poll delay to 2000 ms and refreshes at once
    // with keepNote, so the action's message stays in place of the poll's note. A refused action's
    // message then stays as the note of later polls until the next action starts. A hidden tab
    // stops polling, and showing the tab again polls after a delay of 1000 ms.
    replaceAll(page, "@ACTION_WAIT_MS@", std::to_string(kLocalHostControlPageActionWait.count()));
    return page;
}

}  // namespace

// A function-local static is initialised exactly once, even when threads race to it, so the page
// is built on the first call and every later call returns the same string, which the router copies
// into each "/" response.
const std::string& localHostControlPage() {
    static const std::string page = buildPage();
    return page;
}

}  // namespace vintrel
