// The local Workbench page: views, polling of the desktop snapshot, and the four writes.
// Every text from outside (the snapshot, a file, an error code) goes into the page as text
// (textContent), never as markup.
'use strict';

const API = '/api/workbench/v1/';
const POLL_MS = 5000;
const READ_LIMIT_MS = 8000;
const WRITE_LIMIT_MS = 10000;
const PAIRING_MAX_BYTES = 16384;
const BODY_MAX_BYTES = 32768;
const EXPIRED = 'workbench_session_expired';
// The page's own code for a pairing file that, escaped into the request, is over the body limit.
const TOO_LARGE = 'pairing_request_too_large';

const VIEWS = {
  overview: '\u6982\u89c8',
  shops: '\u5e97\u94fa',
  settings: '\u8bbe\u7f6e',
  diagnostics: '\u8bca\u65ad',
};

const MESSAGES = {
  workbench_setup_required: '\u8bf7\u5148\u5bfc\u5165\u914d\u5bf9\u6587\u4ef6\u5e76\u4fdd\u5b58\u8bbe\u7f6e\u3002',
  workbench_config_unavailable: '\u65e0\u6cd5\u8bfb\u53d6 Workbench \u914d\u7f6e\u3002\u8bf7\u91cd\u65b0\u4fdd\u5b58\u8bbe\u7f6e\u3002',
  workbench_config_invalid: 'Workbench \u914d\u7f6e\u683c\u5f0f\u4e0d\u6b63\u786e\u3002\u8bf7\u91cd\u65b0\u586b\u5199\u5e76\u4fdd\u5b58\u3002',
  workbench_config_save_failed: '\u4fdd\u5b58\u5931\u8d25\u3002\u914d\u7f6e\u6240\u5728\u7684\u6587\u4ef6\u5939\u5fc5\u987b\u53ef\u5199\uff0c\u4e14\u914d\u7f6e\u6587\u4ef6\u4e0d\u80fd\u662f\u7b26\u53f7\u94fe\u63a5\u3002',
  workbench_config_path_conflict: '\u914d\u7f6e\u6587\u4ef6\u4e0d\u80fd\u4e0e\u8fd0\u884c\u5668\u7a0b\u5e8f\u3001\u914d\u5bf9\u6587\u4ef6\u6216 Halyra \u8fde\u63a5\u6587\u4ef6\u4f7f\u7528\u540c\u4e00\u8def\u5f84\u3002',
  workbench_shutting_down: 'Workbench \u6b63\u5728\u9000\u51fa\u3002\u8bf7\u91cd\u65b0\u542f\u52a8 Workbench\u3002',
  workbench_origin_rejected: '\u5730\u5740\u4e0d\u5339\u914d\u3002\u8bf7\u4f7f\u7528 Workbench \u542f\u52a8\u65f6\u663e\u793a\u7684\u5730\u5740\u6253\u5f00\u6b64\u9875\u9762\u3002',
  workbench_session_expired: '\u672c\u5730\u8fde\u63a5\u5df2\u66f4\u65b0\u3002\u8bf7\u91cd\u65b0\u52a0\u8f7d\u9875\u9762\u540e\u91cd\u8bd5\u3002',
  workbench_request_invalid: '\u63d0\u4ea4\u7684\u5185\u5bb9\u65e0\u6548\u6216\u8fc7\u5927\u3002',
  workbench_json_required: '\u8bf7\u6c42\u683c\u5f0f\u4e0d\u6b63\u786e\u3002\u8bf7\u91cd\u65b0\u52a0\u8f7d\u9875\u9762\u540e\u91cd\u8bd5\u3002',
  runner_must_stop: '\u8bf7\u5148\u5728\u6982\u89c8\u4e2d\u505c\u6b62\u8fd0\u884c\u5668\uff0c\u518d\u4fee\u6539\u8bbe\u7f6e\u3002',
  runner_binary_unavailable: '\u627e\u4e0d\u5230\u53ef\u8fd0\u884c\u7684\u8fd0\u884c\u5668\u3002\u8bf7\u5b8c\u6574\u89e3\u538b\u5b89\u88c5\u5305\uff0c\u6216\u5728\u9ad8\u7ea7\u8bbe\u7f6e\u4e2d\u586b\u5199\u8fd0\u884c\u5668\u7a0b\u5e8f\u8def\u5f84\u3002',
  runner_absolute_paths_required: '\u8fd0\u884c\u5668\u7a0b\u5e8f\u548c\u914d\u5bf9\u6587\u4ef6\u9700\u8981\u586b\u5199\u5b8c\u6574\u7684\u7edd\u5bf9\u8def\u5f84\u3002',
  runner_start_failed: '\u542f\u52a8\u5931\u8d25\u3002\u8bf7\u68c0\u67e5\u8fd0\u884c\u5668\u7a0b\u5e8f\u8def\u5f84\u3001\u6587\u4ef6\u6743\u9650\u548c\u914d\u5bf9\u6587\u4ef6\u3002',
  runner_exited: '\u8fd0\u884c\u5668\u610f\u5916\u9000\u51fa\u3002\u8bf7\u68c0\u67e5 Halyra\u3001Halyra \u8fde\u63a5\u6587\u4ef6\u548c\u914d\u5bf9\u6587\u4ef6\u3002',
  runner_stop_failed: '\u672a\u80fd\u786e\u8ba4\u5df2\u505c\u6b62\u3002\u8bf7\u5237\u65b0\u540e\u68c0\u67e5\u8fd0\u884c\u5668\u72b6\u6001\u3002',
  runner_status_unavailable: '\u65e0\u6cd5\u786e\u8ba4\u8fd0\u884c\u5668\u72b6\u6001\u3002\u8bf7\u5237\u65b0\uff0c\u6216\u91cd\u65b0\u6253\u5f00 Workbench\u3002',
  bridge_config_absolute_path_required: 'Halyra \u8fde\u63a5\u6587\u4ef6\u9700\u8981\u586b\u5199\u5b8c\u6574\u7684\u7edd\u5bf9\u8def\u5f84\u3002',
  bridge_unavailable: '\u8bf7\u6253\u5f00 Halyra \u5e76\u4fdd\u6301\u767b\u5f55\uff0c\u5e76\u68c0\u67e5 Halyra \u8fde\u63a5\u6587\u4ef6\u7684\u8def\u5f84\u3002',
  bridge_sessions_unavailable: '\u5df2\u8bfb\u53d6\u5e97\u94fa\uff0c\u4f46\u65e0\u6cd5\u786e\u8ba4\u672c\u5730\u4f1a\u8bdd\u3002\u8bf7\u68c0\u67e5 Halyra\uff0c\u7a0d\u540e\u5237\u65b0\u3002',
  relay_status_unavailable: '\u8bf7\u5728\u4e91\u7aef\u67e5\u770b\u6b64\u8fd0\u884c\u5668\u62a5\u544a\u7684\u4e2d\u7ee7\u72b6\u6001\u3002',
  relay_unreachable: '\u4e2d\u7ee7\u5c1a\u672a\u5f00\u59cb\u76d1\u542c\u3002\u521a\u542f\u52a8\u65f6\u8bf7\u7a0d\u5019\uff1b\u5982\u679c\u6301\u7eed\u51fa\u73b0\uff0c\u8bf7\u91cd\u542f\u8fd0\u884c\u5668\u3002',
  relay_owner_unverified: '\u4e2d\u7ee7\u7aef\u53e3\u88ab\u5176\u4ed6\u7a0b\u5e8f\u6216\u8f83\u65e9\u7684\u8fd0\u884c\u5668\u5360\u7528\u3002\u8bf7\u5173\u95ed\u5b83\u540e\u91cd\u542f\u8fd0\u884c\u5668\u3002',
  pairing_source_conflict: '\u8bf7\u53ea\u9009\u62e9\u4e00\u79cd\u65b9\u5f0f\uff1a\u5bfc\u5165\u914d\u5bf9\u6587\u4ef6\uff0c\u6216\u586b\u5199\u914d\u5bf9\u6587\u4ef6\u8def\u5f84\u3002',
  pairing_config_unavailable: '\u65e0\u6cd5\u8bfb\u53d6\u914d\u5bf9\u6587\u4ef6\u3002\u8bf7\u91cd\u65b0\u5bfc\u5165\uff0c\u6216\u68c0\u67e5\u6587\u4ef6\u8def\u5f84\u3002',
  pairing_config_invalid: '\u914d\u5bf9\u6587\u4ef6\u683c\u5f0f\u4e0d\u6b63\u786e\u3002\u8bf7\u4f7f\u7528\u63a7\u5236\u53f0\u751f\u6210\u7684 runner.json\uff0c\u6700\u5927 16 KB\u3002',
  pairing_key_invalid: '\u914d\u5bf9\u6587\u4ef6\u4e2d\u7684\u5de5\u4f5c\u6d41\u516c\u94a5\u7f3a\u5931\u6216\u65e0\u6548\u3002',
  pairing_url_invalid: '\u63a7\u5236\u53f0\u5730\u5740\u65e0\u6548\u3002\u5fc5\u987b\u4f7f\u7528 HTTPS\uff0c\u53ea\u6709 127.0.0.1 \u53ef\u4ee5\u4f7f\u7528 HTTP\u3002',
  pairing_request_too_large: '\u8fd9\u4e2a\u914d\u5bf9\u6587\u4ef6\u8f6c\u4e49\u540e\u8d85\u8fc7\u4e86\u63d0\u4ea4\u4e0a\u9650\uff0c\u65e0\u6cd5\u4fdd\u5b58\u3002\u8bf7\u4f7f\u7528\u63a7\u5236\u53f0\u751f\u6210\u7684 runner.json\u3002',
};
const GENERIC_MESSAGE = '\u64cd\u4f5c\u6ca1\u6709\u5b8c\u6210\u3002\u8bf7\u5237\u65b0\u9875\u9762\uff0c\u5e76\u68c0\u67e5\u8fde\u63a5\u8bbe\u7f6e\u3002';
const UNCONFIRMED_MESSAGE = '\u65e0\u6cd5\u786e\u8ba4\u64cd\u4f5c\u7ed3\u679c\u3002\u8bf7\u5148\u5237\u65b0\u5e76\u68c0\u67e5\u72b6\u6001\uff0c\u518d\u7ee7\u7eed\u64cd\u4f5c\u3002';

const STATE_LABELS = {
  stopped: '\u672a\u542f\u52a8',
  starting: '\u542f\u52a8\u4e2d',
  ready: '\u5df2\u8fde\u63a5',
  degraded: '\u9700\u8981\u68c0\u67e5',
  failed: '\u5f02\u5e38\u9000\u51fa',
};
const UNCONFIRMED = '\u5c1a\u672a\u786e\u8ba4';
const TONES = { ready: 'success', degraded: 'warning', failed: 'danger' };
const COMPONENTS = [
  ['workbench', 'Workbench'],
  ['runner', '\u8fd0\u884c\u5668'],
  ['halyra_bridge', 'Halyra \u8fde\u63a5'],
  ['relay', '\u672c\u5730\u4e2d\u7ee7'],
];
const SESSION_STATES = {
  active: '\u4f7f\u7528\u4e2d',
  ready: '\u5c31\u7eea',
  closed: '\u5df2\u5173\u95ed',
  paused: '\u5df2\u6682\u505c',
  needs_human: '\u9700\u8981\u4eba\u5de5\u5904\u7406',
  running: '\u8fd0\u884c\u4e2d',
  launched: '\u5df2\u542f\u52a8',
};

const $ = (id) => document.getElementById(id);

const page = {
  token: '',
  snapshot: null,
  pending: false,
  quit: false,
  generation: 0,
  reader: null, // the AbortController of the running read
  timer: 0,
  formFilled: false,
  editing: false,
  pairingText: '',
  pairingName: '',
  fileReads: 0,
  reading: false,
  stopAction: '',
};

// --- Messages -------------------------------------------------------------------------------

function message(code) {
  return Object.prototype.hasOwnProperty.call(MESSAGES, code) ? MESSAGES[code] : GENERIC_MESSAGE;
}

function show(id, text) {
  const el = $(id);
  el.textContent = text;
  el.hidden = text === '';
}

function clearMessages() {
  $('notice').textContent = '';
  show('action-error', '');
  show('setup-error', '');
}

// --- API ------------------------------------------------------------------------------------

class ApiError extends Error {
  constructor(code) {
    super(code);
    this.code = code;
  }
}

async function fetchToken(signal) {
  let body = null;
  try {
    const res = await fetch(API + 'session', { cache: 'no-store', signal });
    if (res.ok) body = await res.json();
  } catch (err) {
    if (signal && signal.aborted) throw err;
  }
  if (!body || typeof body.token !== 'string' || body.token === '') throw new ApiError(EXPIRED);
  page.token = body.token;
}

async function api(path, data, signal) {
  const init = { cache: 'no-store', signal, headers: { 'X-Workbench-Token': page.token } };
  if (data !== undefined) {
    init.method = 'POST';
    init.headers['Content-Type'] = 'application/json';
    init.body = JSON.stringify(data);
  }
  const res = await fetch(API + path, init);
  if (res.status === 204) return null;
  let body = null;
  try {
    body = await res.json();
  } catch (err) {
    body = null;
  }
  if (!res.ok) {
    const code = body && typeof body.error === 'string' && body.error !== '' ? body.error : 'request_failed';
    throw new ApiError(code);
  }
  return body;
}

function limited(ms, outer) {
  const controller = new AbortController();
  const timer = setTimeout(() => controller.abort(), ms);
  if (outer) outer.addEventListener('abort', () => controller.abort(), { once: true });
  return { signal: controller.signal, done: () => clearTimeout(timer) };
}

// --- Polling --------------------------------------------------------------------------------

function schedule() {
  clearTimeout(page.timer);
  if (!page.quit) page.timer = setTimeout(refresh, POLL_MS);
}

async function refresh() {
  if (page.pending || document.hidden || page.quit) return;
  clearTimeout(page.timer);
  const generation = ++page.generation;
  if (page.reader) page.reader.abort();
  const reader = new AbortController();
  page.reader = reader;
  const limit = limited(READ_LIMIT_MS, reader.signal);
  let snapshot = null;
  let failed = false;
  try {
    if (!page.token) await fetchToken(limit.signal);
    try {
      snapshot = await api('desktop', undefined, limit.signal);
    } catch (err) {
      if (!(err instanceof ApiError) || err.code !== EXPIRED) throw err;
      // The workbench was restarted: one new token, and this one read again.
      page.token = '';
      await fetchToken(limit.signal);
      snapshot = await api('desktop', undefined, limit.signal);
    }
  } catch (err) {
    failed = true;
  } finally {
    limit.done();
  }
  // A newer read or a write has overtaken this one.
  if (generation !== page.generation) return;
  page.reader = null;
  if (failed) {
    page.snapshot = null;
    show('connection-error', '\u65e0\u6cd5\u8fde\u63a5\u672c\u5730 Workbench\u3002\u9875\u9762\u4f1a\u7ee7\u7eed\u81ea\u52a8\u91cd\u8bd5\u3002');
  } else {
    page.snapshot = snapshot;
    show('connection-error', '');
  }
  render();
  schedule();
}

function stopPolling() {
  clearTimeout(page.timer);
  page.generation++;
  if (page.reader) page.reader.abort();
  page.reader = null;
}

// --- Writes ---------------------------------------------------------------------------------

async function mutate(kind, path, data, successText) {
  if (page.pending || !page.snapshot) return false;
  page.pending = true;
  stopPolling();
  clearMessages();
  render();
  const limit = limited(WRITE_LIMIT_MS);
  let ok = false;
  try {
    await api(path, data, limit.signal);
    ok = true;
    $('notice').textContent = successText;
  } catch (err) {
    const text = err instanceof ApiError ? message(err.code) : UNCONFIRMED_MESSAGE;
    show(kind === 'setup' ? 'setup-error' : 'action-error', text);
  } finally {
    limit.done();
    page.pending = false;
  }
  if (ok && kind === 'quit') {
    page.quit = true;
    stopPolling();
    $('notice').textContent = 'Workbench \u5df2\u9000\u51fa\uff0c\u8fd0\u884c\u5668\u5df2\u505c\u6b62\u3002\u60a8\u53ef\u4ee5\u5173\u95ed\u6b64\u9875\u9762\u3002';
    render();
    return ok;
  }
  render();
  refresh();
  return ok;
}

// --- Views ----------------------------------------------------------------------------------

function currentView() {
  const name = location.hash.replace(/^#/, '');
  return Object.prototype.hasOwnProperty.call(VIEWS, name) ? name : 'overview';
}

function showView() {
  const view = currentView();
  for (const panel of document.querySelectorAll('[data-panel]')) {
    panel.hidden = panel.dataset.panel !== view;
  }
  for (const link of document.querySelectorAll('[data-view]')) {
    if (link.dataset.view === view) link.setAttribute('aria-current', 'page');
    else link.removeAttribute('aria-current');
  }
  $('breadcrumb').textContent = VIEWS[view];
  document.title = VIEWS[view] + ' \u00b7 Workbench';
}

// --- Rendering ------------------------------------------------------------------------------

function runnerRunning(snapshot) {
  const state = snapshot && snapshot.status && snapshot.status.runner ? snapshot.status.runner.state : '';
  return state === 'ready' || state === 'starting';
}

function component(snapshot, key) {
  return snapshot && snapshot.status && snapshot.status[key] ? snapshot.status[key] : null;
}

function stateLabel(key, comp) {
  if (!comp) return UNCONFIRMED;
  if (key === 'relay' && comp.error_code === 'relay_status_unavailable') return '\u7b49\u5f85\u4e91\u7aef\u786e\u8ba4';
  if (comp.state === 'ready' && key === 'runner') return '\u8fdb\u7a0b\u5df2\u542f\u52a8';
  if (comp.state === 'ready' && key === 'workbench') return '\u8fd0\u884c\u4e2d';
  return Object.prototype.hasOwnProperty.call(STATE_LABELS, comp.state) ? STATE_LABELS[comp.state] : UNCONFIRMED;
}

function tone(key, comp) {
  if (!comp) return 'neutral';
  if (key === 'relay' && comp.error_code === 'relay_status_unavailable') return 'neutral';
  return TONES[comp.state] || 'neutral';
}

function versionText(comp) {
  return comp && typeof comp.version === 'string' && comp.version !== '' && comp.version !== 'unknown'
    ? comp.version
    : UNCONFIRMED;
}

function badge(el, text, toneName) {
  el.textContent = text;
  el.className = 'badge tone-' + toneName;
}

function node(tag, className, text) {
  const el = document.createElement(tag);
  if (className) el.className = className;
  if (text !== undefined) el.textContent = text;
  return el;
}

// The cloud base: the origin of the pairing's control-plane address, when it is one the runner
// accepts (HTTPS, or HTTP to 127.0.0.1; no user, password, query, fragment or path).
function cloudBase(address) {
  if (typeof address !== 'string' || address === '') return '';
  let url;
  try {
    url = new URL(address);
  } catch (err) {
    return '';
  }
  const scheme = url.protocol === 'https:' || (url.protocol === 'http:' && url.hostname === '127.0.0.1');
  if (!scheme || url.username !== '' || url.password !== '' || url.search !== '' || url.hash !== '' ||
      url.pathname !== '/' || /[?#]/.test(address)) {
    return '';
  }
  return url.origin;
}

function renderCloudLinks(snapshot) {
  const base = cloudBase(snapshot && snapshot.settings ? snapshot.settings.control_plane : '');
  for (const link of document.querySelectorAll('[data-cloud-path]')) {
    link.hidden = base === '';
    link.href = base === '' ? '#' : base + link.dataset.cloudPath;
  }
}

function renderRunner(snapshot) {
  const runner = component(snapshot, 'runner');
  const settings = snapshot ? snapshot.settings || {} : null;
  let title;
  let description;
  if (!snapshot) {
    title = '\u6b63\u5728\u8fde\u63a5\u672c\u5730 Workbench';
    description = '\u8fd8\u6ca1\u6709\u8bfb\u53d6\u5230\u672c\u673a\u72b6\u6001\u3002\u9875\u9762\u4f1a\u81ea\u52a8\u91cd\u8bd5\u3002';
  } else if (!settings.configured) {
    title = '\u8fd0\u884c\u5668\u5c1a\u672a\u914d\u7f6e';
    description = '\u8bf7\u5728\u8bbe\u7f6e\u4e2d\u5bfc\u5165\u914d\u5bf9\u6587\u4ef6\u5e76\u4fdd\u5b58\uff0c\u7136\u540e\u542f\u52a8\u8fd0\u884c\u5668\u3002';
  } else if (runnerRunning(snapshot)) {
    title = '\u8fd0\u884c\u5668\u5df2\u542f\u52a8';
    description = '\u8fd0\u884c\u5668\u6b63\u5728\u672c\u673a\u8fd0\u884c\uff0c\u4f1a\u4ece\u4e91\u7aef\u9886\u53d6\u4efb\u52a1\u3002';
  } else if (runner && runner.state === 'failed') {
    title = '\u8fd0\u884c\u5668\u5f02\u5e38\u9000\u51fa';
    description = message(runner.error_code || 'runner_exited');
  } else {
    title = '\u8fd0\u884c\u5668\u53ef\u4ee5\u542f\u52a8';
    description = '\u914d\u7f6e\u5df2\u4fdd\u5b58\u3002\u542f\u52a8\u540e\uff0c\u8fd0\u884c\u5668\u4f1a\u8fde\u63a5\u4e91\u7aef\u5e76\u9886\u53d6\u4efb\u52a1\u3002';
  }
  $('runner-title').textContent = title;
  $('runner-description').textContent = description;
  badge($('runner-badge'), stateLabel('runner', runner), tone('runner', runner));
}

function renderChecklist(snapshot) {
  const bridge = component(snapshot, 'halyra_bridge');
  const items = [
    ['\u914d\u5bf9\u914d\u7f6e\u5df2\u4fdd\u5b58', Boolean(snapshot && snapshot.settings && snapshot.settings.configured)],
    ['\u5df2\u6210\u529f\u8bfb\u53d6 Halyra', Boolean(bridge && bridge.state === 'ready')],
    ['\u8fd0\u884c\u5668\u8fdb\u7a0b\u5df2\u542f\u52a8', runnerRunning(snapshot)],
  ];
  const list = $('checklist');
  list.replaceChildren();
  for (const [text, done] of items) {
    const item = node('li', done ? 'done' : 'todo');
    item.append(node('span', 'check', done ? '\u2713' : '\u25cb'), node('span', '', text));
    item.dataset.done = done ? 'true' : 'false';
    list.append(item);
  }
  $('setup-link').hidden = Boolean(snapshot && snapshot.settings && snapshot.settings.configured);
}

function renderComponents(snapshot) {
  const grid = $('components');
  grid.replaceChildren();
  for (const [key, name] of COMPONENTS) {
    const comp = component(snapshot, key);
    const card = node('article', 'card component');
    card.dataset.component = key;
    const head = node('div', 'component-head');
    head.append(node('h3', '', name));
    const state = node('span');
    badge(state, stateLabel(key, comp), tone(key, comp));
    head.append(state);
    card.append(head);
    card.append(node('p', 'fine', '\u7248\u672c ' + versionText(comp)));
    if (comp && comp.error_code) card.append(node('p', 'component-error', message(comp.error_code)));
    grid.append(card);
  }
}

function accountsConfirmed(snapshot) {
  const bridge = component(snapshot, 'halyra_bridge');
  return Boolean(bridge && (bridge.state === 'ready' || bridge.error_code === 'bridge_sessions_unavailable'));
}

function sessionsConfirmed(snapshot) {
  const bridge = component(snapshot, 'halyra_bridge');
  return Boolean(bridge && bridge.state === 'ready');
}

function accountsOf(snapshot) {
  return accountsConfirmed(snapshot) && Array.isArray(snapshot.status.accounts) ? snapshot.status.accounts : [];
}

function sessionsOf(snapshot) {
  return sessionsConfirmed(snapshot) && Array.isArray(snapshot.status.sessions) ? snapshot.status.sessions : [];
}

function text(value) {
  return typeof value === 'string' ? value : '';
}

function renderShops(snapshot) {
  const accounts = accountsOf(snapshot);
  const query = $('shop-search').value.trim().toLowerCase();
  const shown = accounts.filter((a) =>
    query === '' ||
    [a.alias, a.id, a.platform, a.region].some((v) => text(v).toLowerCase().includes(query)));
  const launchable = accounts.filter((a) => a.status === 'ready').length;
  $('shop-count').textContent = String(accounts.length);
  $('shop-summary').textContent = accountsConfirmed(snapshot)
    ? '\u5171 ' + accounts.length + ' \u5bb6\u5e97\u94fa\uff0c\u5176\u4e2d ' + launchable + ' \u5bb6\u53ef\u4ee5\u542f\u52a8'
    : '\u5c1a\u672a\u4ece Halyra \u8bfb\u53d6\u5230\u5e97\u94fa';
  const body = $('accounts').tBodies[0];
  body.replaceChildren();
  for (const a of shown) {
    const row = node('tr');
    const name = node('td');
    name.append(node('span', 'alias', text(a.alias) !== '' ? a.alias : '\u672a\u547d\u540d\u5e97\u94fa'));
    name.append(node('span', 'sub', text(a.id)));
    const state = node('span');
    badge(state, a.status === 'ready' ? '\u53ef\u4ee5\u542f\u52a8' : '\u65e0\u6cd5\u542f\u52a8', a.status === 'ready' ? 'success' : 'neutral');
    const stateCell = node('td');
    stateCell.append(state);
    row.append(name, node('td', '', text(a.platform)), node('td', '', text(a.region)), stateCell);
    body.append(row);
  }
  if (shown.length === 0) {
    const row = node('tr', 'empty');
    const cell = node('td', '', accounts.length === 0 ? '\u6ca1\u6709\u53ef\u663e\u793a\u7684\u5e97\u94fa' : '\u6ca1\u6709\u5339\u914d\u7684\u5e97\u94fa');
    cell.colSpan = 4;
    row.append(cell);
    body.append(row);
  }

  $('sessions-section').hidden = !sessionsConfirmed(snapshot);
  const sessionBody = $('sessions').tBodies[0];
  sessionBody.replaceChildren();
  for (const s of sessionsOf(snapshot)) {
    const account = accounts.find((a) => a.id === s.account_id);
    const label = account && text(account.alias) !== '' ? account.alias : text(s.account_id);
    const state = Object.prototype.hasOwnProperty.call(SESSION_STATES, s.state) ? SESSION_STATES[s.state] : text(s.state);
    const row = node('tr');
    row.append(node('td', 'mono', text(s.id)), node('td', '', label), node('td', '', state));
    sessionBody.append(row);
  }
}

function fillForm(snapshot) {
  if (!snapshot || !snapshot.settings || page.editing || page.formFilled) return;
  const s = snapshot.settings;
  $('runner-path').value = text(s.runner_path);
  $('runner-config').value = text(s.runner_config);
  $('bridge-config').value = text(s.bridge_config);
  page.formFilled = true;
}

function renderSettings(snapshot) {
  fillForm(snapshot);
  const code = snapshot && snapshot.settings ? text(snapshot.settings.error_code) : '';
  const setupError = $('setup-error');
  if (!page.editing && !page.pending && code !== '') show('setup-error', message(code));
  else if (!page.editing && !page.pending && setupError.dataset.fromSettings === 'true') show('setup-error', '');
  setupError.dataset.fromSettings = !page.editing && code !== '' ? 'true' : 'false';
  $('pairing-status').textContent = snapshot && snapshot.settings && snapshot.settings.configured
    ? '\u5df2\u4fdd\u5b58\u914d\u5bf9\u914d\u7f6e\u3002\u91cd\u65b0\u5bfc\u5165\u4f1a\u66ff\u6362\u5f53\u524d\u7684\u914d\u5bf9\u6587\u4ef6\u3002'
    : '\u5c1a\u672a\u4fdd\u5b58\u914d\u5bf9\u914d\u7f6e\u3002';
}

function renderDiagnostics(snapshot) {
  const list = $('diagnostic-list');
  list.replaceChildren();
  for (const [key, name] of COMPONENTS) {
    const comp = component(snapshot, key);
    const card = node('article', 'card diagnostic');
    card.dataset.component = key;
    const head = node('div', 'component-head');
    head.append(node('h3', '', name));
    const state = node('span');
    badge(state, stateLabel(key, comp), tone(key, comp));
    head.append(state);
    card.append(head);
    card.append(node('p', 'fine', '\u7248\u672c ' + versionText(comp)));
    card.append(node('p', 'mono', comp && comp.error_code ? comp.error_code : '\u65e0\u9519\u8bef\u4ee3\u7801'));
    list.append(card);
  }
  const counts = node('article', 'card diagnostic');
  counts.append(node('h3', '', '\u6570\u91cf'));
  counts.append(node('p', '', '\u5e97\u94fa ' + accountsOf(snapshot).length + ' \u00b7 \u4f1a\u8bdd ' + sessionsOf(snapshot).length));
  list.append(counts);
}

function renderControls(snapshot) {
  const known = Boolean(snapshot) && !page.quit;
  const busy = page.pending || !known;
  const running = runnerRunning(snapshot);
  const configured = Boolean(snapshot && snapshot.settings && snapshot.settings.configured);
  $('quit-workbench').disabled = busy;
  $('download-diagnostics').disabled = busy;
  $('start-runner').disabled = busy || !configured || running;
  $('stop-runner').disabled = busy || !running;
  const locked = busy || running;
  for (const id of ['pairing-file', 'runner-path', 'runner-config', 'bridge-config']) $(id).disabled = locked;
  $('save-settings').disabled = locked || page.reading;
  $('settings-lock').hidden = !(known && running);
}

function render() {
  const snapshot = page.snapshot;
  const workbench = component(snapshot, 'workbench');
  $('sidebar-version').textContent = '\u7248\u672c ' + versionText(workbench);
  if (snapshot && snapshot.observed_at) {
    const at = new Date(snapshot.observed_at);
    $('updated').textContent = '\u4e0a\u6b21\u68c0\u67e5 ' + (isNaN(at) ? UNCONFIRMED : at.toLocaleTimeString('zh-CN', { hour12: false }));
  }
  renderCloudLinks(snapshot);
  renderRunner(snapshot);
  renderChecklist(snapshot);
  renderComponents(snapshot);
  renderShops(snapshot);
  renderSettings(snapshot);
  renderDiagnostics(snapshot);
  renderControls(snapshot);
}

// --- Pairing import and save ----------------------------------------------------------------

function validPairing(raw) {
  let doc;
  try {
    doc = JSON.parse(raw);
  } catch (err) {
    return false;
  }
  return doc !== null && typeof doc === 'object' && !Array.isArray(doc) && Boolean(doc.token) &&
    Boolean(doc.workflow_public_key) && cloudBase(doc.control_plane) !== '';
}

function forgetPairing() {
  page.pairingText = '';
  page.pairingName = '';
  page.fileReads++;
  page.reading = false;
  $('pairing-file').value = '';
}

async function choosePairing() {
  const input = $('pairing-file');
  const read = ++page.fileReads;
  page.editing = true;
  page.pairingText = '';
  page.pairingName = '';
  show('setup-error', '');
  const file = input.files && input.files[0];
  if (!file) {
    page.reading = false;
    $('file-status').textContent = '\u5c1a\u672a\u9009\u62e9\u6587\u4ef6';
    render();
    return;
  }
  if (file.size > PAIRING_MAX_BYTES) {
    forgetPairing();
    $('file-status').textContent = '\u5c1a\u672a\u9009\u62e9\u6587\u4ef6';
    show('setup-error', message('pairing_config_invalid'));
    render();
    return;
  }
  page.reading = true;
  render();
  let raw = '';
  try {
    raw = await file.text();
  } catch (err) {
    raw = '';
  }
  if (read !== page.fileReads) return; // a later choice made this read obsolete
  page.reading = false;
  if (new TextEncoder().encode(raw).length > PAIRING_MAX_BYTES || !validPairing(raw)) {
    forgetPairing();
    $('file-status').textContent = '\u5c1a\u672a\u9009\u62e9\u6587\u4ef6';
    show('setup-error', message('pairing_config_invalid'));
    render();
    return;
  }
  page.pairingText = raw;
  page.pairingName = file.name;
  $('runner-config').value = '';
  $('file-status').textContent = '\u5df2\u8bfb\u53d6 ' + file.name + '\uff0c\u4fdd\u5b58\u8bbe\u7f6e\u540e\u751f\u6548\u3002';
  render();
}

async function save(event) {
  event.preventDefault();
  if ($('save-settings').disabled) return;
  const body = {
    runner_path: $('runner-path').value,
    runner_config: $('runner-config').value,
    bridge_config: $('bridge-config').value,
    pairing_json: page.pairingText,
  };
  if (new TextEncoder().encode(JSON.stringify(body)).length > BODY_MAX_BYTES) {
    forgetPairing();
    $('file-status').textContent = '\u5c1a\u672a\u9009\u62e9\u6587\u4ef6';
    clearMessages();
    show('setup-error', message(TOO_LARGE));
    return;
  }
  const ok = await mutate('setup', 'setup', body, '\u8bbe\u7f6e\u5df2\u4fdd\u5b58\u3002');
  forgetPairing();
  $('file-status').textContent = '\u5c1a\u672a\u9009\u62e9\u6587\u4ef6';
  if (ok) {
    page.editing = false;
    page.formFilled = false;
    location.hash = '#overview';
  }
}

// --- Stop and quit --------------------------------------------------------------------------

function openStopDialog(action) {
  if (page.pending || !page.snapshot) return;
  page.stopAction = action;
  $('stop-title').textContent = action === 'quit' ? '\u9000\u51fa Workbench\uff1f' : '\u505c\u6b62\u8fd0\u884c\u5668\uff1f';
  $('confirm-stop').textContent = action === 'quit' ? '\u9000\u51fa' : '\u505c\u6b62';
  $('stop-sessions').textContent = sessionsConfirmed(page.snapshot)
    ? 'Halyra \u62a5\u544a\u4e86 ' + sessionsOf(page.snapshot).length + ' \u4e2a\u672c\u5730\u4f1a\u8bdd\u3002\u4f1a\u8bdd\u5e76\u4e0d\u7b49\u540c\u4e8e\u6b63\u5728\u6267\u884c\u7684\u4efb\u52a1\u3002'
    : 'Halyra \u5c1a\u672a\u5c31\u7eea\uff0c\u65e0\u6cd5\u786e\u8ba4\u672c\u5730\u4f1a\u8bdd\u3002';
  const dialog = $('stop-dialog');
  dialog.returnValue = '';
  dialog.showModal();
}

function closeStopDialog() {
  const action = page.stopAction;
  page.stopAction = '';
  if ($('stop-dialog').returnValue !== 'stop') return;
  if (action === 'quit') mutate('quit', 'quit', {}, '\u6b63\u5728\u9000\u51fa Workbench\u3002');
  else if (action === 'stop') mutate('stop', 'runner/stop', {}, '\u8fd0\u884c\u5668\u5df2\u505c\u6b62\u3002');
}

function downloadDiagnostics() {
  if ($('download-diagnostics').disabled) return;
  const link = document.createElement('a');
  link.href = API + 'diagnostics';
  link.download = 'workbench-diagnostics.json';
  link.hidden = true;
  document.body.append(link);
  link.click();
  link.remove();
}

// --- Start ----------------------------------------------------------------------------------

function editing() {
  page.editing = true;
}

function start() {
  window.addEventListener('hashchange', showView);
  document.addEventListener('visibilitychange', () => {
    if (!document.hidden) refresh();
  });
  $('refresh').addEventListener('click', () => refresh());
  $('start-runner').addEventListener('click', () => mutate('start', 'runner/start', {}, '\u8fd0\u884c\u5668\u5df2\u542f\u52a8\u3002'));
  $('stop-runner').addEventListener('click', () => openStopDialog('stop'));
  $('quit-workbench').addEventListener('click', () => openStopDialog('quit'));
  $('stop-dialog').addEventListener('close', closeStopDialog);
  $('download-diagnostics').addEventListener('click', downloadDiagnostics);
  $('shop-search').addEventListener('input', () => renderShops(page.snapshot));
  $('pairing-file').addEventListener('change', choosePairing);
  for (const id of ['runner-path', 'runner-config', 'bridge-config']) $(id).addEventListener('input', editing);
  $('setup-form').addEventListener('submit', save);
  showView();
  render();
  refresh();
}

start();
