// Semantic read program ("tiktok-read.semantic.v1"): the general observation program with ordered
// candidate matching. The locator's candidates (or, without them, one candidate made from its
// selector, its role and name, or its label and then its text) are tried in order; the first
// candidate that matches any visible element ends the search, and its match is the element only
// when it is the only one. The observation also tells which candidate matched and whether it was
// ambiguous. Otherwise the program reads the page as the general program does: it marks the
// element with data-vantorra-target="current", classifies challenges, reads records and a bounded
// business table context, never throws, reads no input value, cookie or markup, leaves out
// blocked labels and unsafe values, and cuts every text at its UTF-8 byte limit without
// splitting a character.
(() => {
  const spliced = __LOCATOR__;
  const locator = spliced !== null && typeof spliced === 'object' ? spliced : {};
  const INSPECTION = 'tiktok-read.semantic.v1';
  const MARK = 'data-vantorra-target';
  const TARGET = '[data-vantorra-target="current"]';

  const ROW_LIMIT = 10000;
  const BUSINESS_ROW_LIMIT = 100;
  const HEADER_LIMIT = 32;
  const CELL_LIMIT = 32;
  const PAGE_TEXT_CHARS = 50000;
  const HEADING_PIECE_BYTES = 128;
  const HEADING_BYTES = 512;
  const LABEL_BYTES = 128;
  const ID_BYTES = 160;
  const CELL_BYTES = 2048;

  const CHALLENGE_SELECTOR = 'iframe[src*="captcha"],[class*="captcha"],[id*="captcha"]';
  const FORBIDDEN_PHRASES = ['access denied', 'unusual activity', 'acesso negado',
    'atividade incomum', '\u8d26\u53f7\u5f02\u5e38', '\u8bbf\u95ee\u53d7\u9650'];
  const BLOCKED_LABEL = new RegExp('password|passwd|cookie|otp|secret|proxy|credential|' +
    'private[ _]?key|client[ _]?secret|access[ _]?key|authorization|raw[ _]?dom|innerhtml|' +
    'message[ _]?body|email[ _]?body|sms[ _]?body', 'i');
  const UNSAFE_VALUE = new RegExp('password=|passwd=|cookie=|set-cookie:|otp=|secret=|' +
    'authorization\\s*:\\s*bearer\\s+\\S|-----begin |document\\.cookie|<script|<html', 'i');
  const RECORD_ID = /^[A-Za-z0-9_-]{1,64}$/;
  const ID_COLUMNS = ['id', 'order id', 'order number', 'product id', '\u8ba2\u5355\u7f16\u53f7', '\u8ba2\u5355\u53f7',
    '\u5546\u54c1id', '\u5546\u54c1\u7f16\u53f7', 'id do pedido', 'n\u00famero do pedido', 'n\u00ba do pedido', 'id do produto'];
  const STATUS_COLUMNS = ['status', 'order status', 'product status', '\u72b6\u6001', '\u8ba2\u5355\u72b6\u6001',
    '\u5546\u54c1\u72b6\u6001', 'status do pedido', 'status do produto', 'situa\u00e7\u00e3o'];
  const SAFE_STATUSES = ['unpaid', 'to ship', 'awaiting shipment', 'shipped', 'delivered',
    'completed', 'canceled', 'cancelled', 'processing', 'published', 'live', 'active', 'draft',
    'approved', 'suspended', '\u5f85\u53d1\u8d27', '\u5f85\u4ed8\u6b3e', '\u5df2\u53d1\u8d27', '\u5df2\u5b8c\u6210', '\u5df2\u53d6\u6d88', '\u8349\u7a3f', '\u5728\u552e',
    'aguardando pagamento', 'aguardando envio', 'enviado', 'entregue', 'conclu\u00eddo',
    'cancelado', 'ativo', 'rascunho'];
  const ORDER_WORDS = ['order', 'pedido', '\u8ba2\u5355'];
  const PRODUCT_WORDS = ['product', 'produto', '\u5546\u54c1'];
  const REPORT_WORDS = ['analytic', 'report', 'relat\u00f3rio', 'an\u00e1lise de dados', '\u62a5\u8868',
    '\u6570\u636e\u5206\u6790'];
  const IMPLICIT_ROLES = new Map([['BUTTON', 'button'], ['A', 'link'], ['INPUT', 'textbox'],
    ['H1', 'heading'], ['H2', 'heading'], ['TABLE', 'table'], ['MAIN', 'main']]);
  const NAMED_NODES = 'main,table,[role],button,input,a,h1,h2';

  const str = (v) => (typeof v === 'string' ? v : '');
  const queryAll = (root, selector) => {
    try {
      return Array.from(root.querySelectorAll(selector));
    } catch (e) {
      return [];
    }
  };
  const visible = (el) => {
    try {
      if (!el || el.nodeType !== 1 || el.getClientRects().length === 0) return false;
      const style = getComputedStyle(el);
      return style.visibility !== 'hidden' && style.display !== 'none';
    } catch (e) {
      return false;
    }
  };
  // Rendered text, or the text content of a node that has none.
  const renderedText = (el) => {
    if (!el) return '';
    const text = typeof el.innerText === 'string' ? el.innerText : el.textContent;
    return typeof text === 'string' ? text : '';
  };
  const textContent = (el) => (el && typeof el.textContent === 'string' ? el.textContent : '');
  // Lone surrogates become U+FFFD so that every text leaves the page as valid UTF-8.
  const wellFormed = (s) => s.replace(/\p{Cs}/gu, '\uFFFD');
  const collapse = (s) => s.replace(/\s+/g, ' ').trim();
  const displayText = (el) => collapse(wellFormed(renderedText(el).normalize('NFKC')));
  // The longest prefix of `s` of at most `max` UTF-8 bytes that ends on a character boundary.
  const cutBytes = (s, max) => {
    if (s.length * 3 <= max) return s;
    let bytes = 0;
    let end = 0;
    for (const ch of s) {
      const cp = ch.codePointAt(0);
      const size = cp < 0x80 ? 1 : cp < 0x800 ? 2 : cp < 0x10000 ? 3 : 4;
      if (bytes + size > max) break;
      bytes += size;
      end += ch.length;
    }
    return s.slice(0, end);
  };
  // The first `count` characters (code points) of `s`.
  const firstChars = (s, count) => {
    if (s.length <= count) return s;
    let end = 0;
    for (let n = 0; n < count && end < s.length; n++) {
      const unit = s.charCodeAt(end);
      const pair = unit >= 0xd800 && unit <= 0xdbff && end + 1 < s.length &&
        (s.charCodeAt(end + 1) & 0xfc00) === 0xdc00;
      end += pair ? 2 : 1;
    }
    return s.slice(0, end);
  };
  const blocked = (text) => BLOCKED_LABEL.test(text);
  const unsafe = (text) => UNSAFE_VALUE.test(text);
  const roleOf = (el) => {
    const role = el.getAttribute('role');
    if (role !== null) return role;
    return IMPLICIT_ROLES.get(el.tagName) || '';
  };
  const normalized = (s) => collapse(wellFormed(s.normalize('NFKC'))).toLowerCase();
  // The referenced elements' display texts, else the aria-label, else the display text.
  const nameOf = (el) => {
    const ids = el.getAttribute('aria-labelledby');
    if (ids !== null) {
      return ids.split(/\s+/).filter((id) => id !== '').map((id) => document.getElementById(id))
        .filter((ref) => ref !== null).map(displayText).join(' ');
    }
    const label = el.getAttribute('aria-label');
    return label !== null ? label : displayText(el);
  };
  const cellsOf = (row) => (row.tagName === 'TR' ? Array.from(row.cells) :
    queryAll(row, '[role=cell],[role=gridcell],[role=rowheader],td,th'));

  const candidateList = () => {
    if (Array.isArray(locator.candidates) && locator.candidates.length > 0) {
      return locator.candidates.map((c) => (c !== null && typeof c === 'object' ? c : {}));
    }
    if (str(locator.selector) !== '') return [{kind: 'css', selector: locator.selector}];
    if (str(locator.role) !== '') {
      return [{kind: 'role_name', role: locator.role, name: str(locator.name)}];
    }
    const list = [];
    if (str(locator.label) !== '') list.push({kind: 'label', label: locator.label});
    if (str(locator.text) !== '') list.push({kind: 'text', text: locator.text});
    return list;
  };

  let namedNodes = null;
  const visibleNamedNodes = () => {
    if (namedNodes === null) namedNodes = queryAll(document, NAMED_NODES).filter(visible);
    return namedNodes;
  };
  const candidateMatches = (candidate) => {
    const kind = str(candidate.kind);
    if (kind === 'css') return queryAll(document, str(candidate.selector)).filter(visible);
    if (kind === 'role_name') {
      const role = str(candidate.role);
      const name = normalized(str(candidate.name));
      return visibleNamedNodes().filter((el) => roleOf(el) === role &&
        (name === '' || normalized(nameOf(el)) === name));
    }
    if (kind === 'label') {
      const label = normalized(str(candidate.label));
      return visibleNamedNodes().filter((el) => normalized(nameOf(el)) === label);
    }
    if (kind === 'text') {
      const text = normalized(str(candidate.text));
      return visibleNamedNodes().filter((el) => normalized(displayText(el)) === text);
    }
    return [];
  };

  // The first candidate with a visible match decides; later candidates are never tried.
  const findElement = () => {
    const candidates = candidateList();
    for (let index = 0; index < candidates.length; index++) {
      const matches = candidateMatches(candidates[index]);
      if (matches.length === 0) continue;
      return {candidate: index, ambiguous: matches.length > 1,
        element: matches.length === 1 ? matches[0] : null};
    }
    return {candidate: -1, ambiguous: false, element: null};
  };

  const mark = (element) => {
    for (const el of queryAll(document, '[' + MARK + ']')) el.removeAttribute(MARK);
    if (element) element.setAttribute(MARK, 'current');
  };

  const classifyChallenge = () => {
    if (queryAll(document, CHALLENGE_SELECTOR).some(visible)) return 'challenge_unknown';
    const root = document.body || document.documentElement;
    const text = firstChars(renderedText(root), PAGE_TEXT_CHARS).toLowerCase();
    if (FORBIDDEN_PHRASES.some((phrase) => text.includes(phrase))) return 'platform_forbidden';
    const password = queryAll(document, 'input').some((el) => el.type === 'password' &&
      visible(el));
    return password ? 'login_expired' : '';
  };

  const dataRows = (element) => queryAll(element, 'tbody tr,[role=row]').filter((row) =>
    visible(row) && row.querySelector('td,[role=cell]') !== null);

  const readHeading = () => {
    const pieces = queryAll(document, 'h1,[role=heading]').filter(visible)
      .map((el) => cutBytes(displayText(el), HEADING_PIECE_BYTES)).filter((t) => t !== '');
    return cutBytes(pieces.join(' '), HEADING_BYTES);
  };

  const pageKindOf = (heading) => {
    const lower = heading.toLowerCase();
    const has = (words) => words.some((word) => lower.includes(word));
    if (has(ORDER_WORDS)) return 'orders';
    if (has(PRODUCT_WORDS)) return 'products';
    if (has(REPORT_WORDS)) return 'reports';
    return '';
  };

  // Index of the first header cell whose text is one of `names`; the text is tried as
  // rendered and in its NFKC form, both lower-cased.
  const findColumn = (headers, names) => headers.findIndex((cell) => {
    const text = collapse(renderedText(cell)).toLowerCase();
    return names.includes(text) || names.includes(displayText(cell).toLowerCase());
  });

  const readRecords = (rows, idColumn, statusColumn) => {
    const records = [];
    if (idColumn < 0 || statusColumn < 0) return records;
    for (const row of rows.slice(0, ROW_LIMIT)) {
      const cells = cellsOf(row);
      const id = textContent(cells[idColumn]).trim();
      const status = textContent(cells[statusColumn]).trim().toLowerCase();
      if (RECORD_ID.test(id) && SAFE_STATUSES.includes(status)) records.push({id, status});
    }
    return records;
  };

  const readBusiness = (headers, rows, idColumn, statusColumn, heading, kind) => {
    const labels = headers.slice(0, HEADER_LIMIT).map((cell) =>
      cutBytes(displayText(cell), LABEL_BYTES));
    const columns = labels.filter((label) => label !== '' && !blocked(label));
    const keyCell = (cells, index) => {
      if (index < 0 || !cells[index]) return '';
      const text = cutBytes(displayText(cells[index]), ID_BYTES);
      return blocked(text) ? '' : text;
    };
    const businessRows = rows.slice(0, BUSINESS_ROW_LIMIT).map((row) => {
      const cells = cellsOf(row);
      const fields = {};
      cells.slice(0, CELL_LIMIT).forEach((cell, index) => {
        const label = labels[index] || 'column_' + (index + 1);
        if (blocked(label)) return;
        const text = displayText(cell);
        if (unsafe(text)) return;
        Object.defineProperty(fields, label, {value: cutBytes(text, CELL_BYTES),
          enumerable: true, writable: true, configurable: true});
      });
      return {id: keyCell(cells, idColumn), status: keyCell(cells, statusColumn), fields};
    });
    return {scope: kind, page_kind: kind, heading, columns, rows: businessRows};
  };

  const observe = () => {
    const {candidate, ambiguous, element} = findElement();
    mark(element);
    const challenge = classifyChallenge();
    const rows = element ? dataRows(element) : [];
    const heading = readHeading();
    const kind = pageKindOf(heading);
    const headers = element ? queryAll(element, 'th,[role=columnheader]') : [];
    const idColumn = findColumn(headers, ID_COLUMNS);
    const statusColumn = findColumn(headers, STATUS_COLUMNS);
    const records = readRecords(rows, idColumn, statusColumn);
    const business = challenge === '' && element && kind !== '' ?
      readBusiness(headers, rows, idColumn, statusColumn, heading, kind) : null;
    const summary = {inspection: INSPECTION, locator_candidate: candidate,
      locator_ambiguous: ambiguous};
    if (element) {
      summary.tag = element.tagName;
      summary.role = element.getAttribute('role');
    }
    summary.rows = rows.length;
    summary.columns = headers.length;
    summary.records = records;
    return {
      url: String(location.href),
      challenge,
      found: element !== null,
      locator_candidate: candidate,
      locator_ambiguous: ambiguous,
      count: rows.length,
      selector: element ? TARGET : '',
      page_kind: kind,
      records,
      business,
      summary: JSON.stringify(summary),
    };
  };

  try {
    return observe();
  } catch (e) {
    try {
      mark(null);
    } catch (ignored) {
      // The marker stays as it was; the runner acts on nothing without found.
    }
    return {url: String(location.href), challenge: '', found: false, locator_candidate: -1,
      locator_ambiguous: false, count: 0, selector: '', page_kind: '', records: [],
      business: null, summary: JSON.stringify({inspection: INSPECTION, locator_candidate: -1,
        locator_ambiguous: false, rows: 0, columns: 0, records: []})};
  }
})()
