(() => {
  // Product-list program of the product list package ("tiktok-products.v2-br"): reads one page
  // of the TikTok Shop product list and proves it a complete, fully loaded, parseable page. The
  // runner splices the step's locator for __LOCATOR__ and either the collection step's
  // `collection` or null for __COLLECTION__, and evaluates this expression through the browser
  // bridge.
  // It exposes only two targets: the read-only "all" tab (a locator with role "tab", name
  // "all" in Chinese and no selector) and the verified table root (a locator whose selector is
  // exactly ROOT_SELECTOR); with a collection, a valid page that is not the last one marks its
  // next-page control instead. No editing or listing control can ever be marked. Expanded SKU
  // rows are auxiliary and never records.
  // It never throws (any failure is a not-found, invalid reading with every marker removed),
  // changes the page only by its marker attributes, and reports only bounded, filtered texts:
  // no input value, cookie or markup leaves the page.

  const locator = __LOCATOR__;
  const collection = __COLLECTION__;
  const INSPECTION = 'tiktok-products.v2-br';
  const PAGE_KIND = 'products';
  const ROUTE = '/product/manage';
  const PAGE_SELECTOR = 'main';
  const TABLE_SELECTOR = '.core-table-content-inner > table';
  const ROOT_SELECTOR = 'main .core-table-content-inner > table';
  const ROW_SELECTOR = ':scope > tbody > tr[data-deferred-table-row=true]';
  const TAB_SELECTOR = '.core-tabs-header-title[role=tab]';
  const TOTAL_SELECTOR = '.core-pagination-total-text';
  const PAGER_SELECTOR = '.core-pagination > .core-pagination-list';
  const PAGER_CURRENT = 'li.core-pagination-item-active';
  const PAGER_NEXT = 'li.core-pagination-item-next';
  const PAGER_DISABLED = 'core-pagination-item-disabled';
  const PAGER_JUMPER = 'core-pagination-item-jumper';
  const ID_SELECTOR = '[data-id="product.manage.table.columns.id"]';
  const STATUS_SELECTOR = '[data-tid="m4b_status"]';
  const LOADING_SELECTOR = '[aria-busy=true],[role=progressbar],.arco-spin-loading,' +
    '.p-spin-loading,[class*="skeleton"]';
  const CAPTCHA_SELECTOR = 'iframe[src*="captcha"],[class*="captcha"],[id*="captcha"]';
  const ALL_TAB = '\u5168\u90e8';
  const CURRENT_LABEL_HEAD = '\u7b2c ';
  const CURRENT_LABEL_TAIL = ' \u9875';
  const NEXT_LABEL = '\u4e0b\u4e00\u4e2a';
  const TARGET = 'data-vantorra-target';
  const NEXT = 'data-vantorra-next';
  const TARGET_SELECTOR = '[data-vantorra-target="current"]';
  const NEXT_SELECTOR = '[data-vantorra-next="current"]';
  const MAX_RECORD_ROWS = 500;
  const DEFAULT_MAX_PAGES = 20;
  const CHALLENGE_WINDOW = 50000;
  const MAX_HEADING = 512;
  const MAX_HEADING_PIECE = 128;
  const MAX_COLUMNS = 32;
  const MAX_LABEL = 128;
  const MAX_BUSINESS_ROWS = 100;
  const MAX_CELLS = 32;
  const MAX_CELL = 2048;
  const MAX_ID = 160;
  const ID_COLUMNS = ['\u5546\u54c1'];
  const STATUS_COLUMNS = ['\u72b6\u6001'];
  const STOCK_COLUMNS = ['\u5e93\u5b58'];
  const PRICE_COLUMNS = ['\u96f6\u552e\u4ef7'];
  // Page status (normalised text) to the record's status.
  const STATUSES = new Map([
    ['\u5728\u552e', 'active'],
    ['\u5df2\u4e0b\u67b6', 'inactive'],
    ['\u8349\u7a3f', 'draft'],
    ['\u5ba1\u6838\u4e2d', 'processing'],
    ['\u5df2\u5220\u9664', 'deleted'],
  ]);
  // The id element reads "ID:" and the product id; the business view drops the label.
  const PRODUCT_ID = /^id:\s*([0-9]{15,24})$/;
  const ID_LABEL = /^id:\s*/i;
  const PAGE_NUMBER = /^[0-9]{1,2}$/;
  const TOTAL = /^\u603b\u884c\u6570: ?([0-9]{1,7})$/;
  const FORBIDDEN_PHRASES = ['access denied', 'unusual activity', 'acesso negado',
    'atividade incomum', '\u8d26\u53f7\u5f02\u5e38', '\u8bbf\u95ee\u53d7\u9650'];
  const BLOCKED_LABEL = new RegExp('password|passwd|cookie|otp|secret|proxy|credential|' +
    'private[ _]?key|client[ _]?secret|access[ _]?key|authorization|raw[ _]?dom|innerhtml|' +
    'message[ _]?body|email[ _]?body|sms[ _]?body', 'i');
  const UNSAFE_VALUE = new RegExp('password=|passwd=|cookie=|set-cookie:|otp=|secret=|' +
    'authorization\\s*:\\s*bearer\\s+\\S|-----begin |document\\.cookie|<script|<html', 'i');

  const text = (v) => (typeof v === 'string' ? v : '');
  const all = (root, selector) => {
    try {
      return Array.from(root.querySelectorAll(selector));
    } catch (e) {
      return [];
    }
  };
  const visible = (el) => {
    try {
      if (!el || el.getClientRects().length === 0) return false;
      const style = getComputedStyle(el);
      return style.visibility !== 'hidden' && style.display !== 'none';
    } catch (e) {
      return false;
    }
  };
  const shown = (root, selector) => all(root, selector).filter(visible);
  // The one visible match, or null when there is none or several.
  const only = (root, selector) => {
    const found = root ? shown(root, selector) : [];
    return found.length === 1 ? found[0] : null;
  };
  // Rendered text, or the text content of a node that has none (SVG and other non-HTML nodes).
  const displaySource = (el) =>
    typeof el.innerText === 'string' ? el.innerText : text(el.textContent);
  const clean = (s) => String(s).normalize('NFKC').replace(/\s+/g, ' ').trim();
  const displayText = (el) => clean(displaySource(el));
  const normalisedText = (el) => displayText(el).toLowerCase();
  // The longest prefix of s whose UTF-8 encoding fits in limit bytes, never splitting a
  // character (a lone surrogate counts as the three bytes of its replacement character).
  const cutBytes = (s, limit) => {
    if (s.length * 3 <= limit) return s;
    let used = 0;
    let end = 0;
    for (const ch of s) {
      const cp = ch.codePointAt(0);
      const size = cp < 0x80 ? 1 : cp < 0x800 ? 2 : cp < 0x10000 ? 3 : 4;
      if (used + size > limit) break;
      used += size;
      end += ch.length;
    }
    return s.slice(0, end);
  };
  const setField = (fields, key, value) => {
    if (Object.prototype.hasOwnProperty.call(fields, key)) return;
    Object.defineProperty(fields, key,
      {value, enumerable: true, writable: true, configurable: true});
  };
  const removeMarkers = () => {
    for (const el of all(document, '[data-vantorra-target],[data-vantorra-next]')) {
      el.removeAttribute(TARGET);
      el.removeAttribute(NEXT);
    }
  };

  // Captcha first, then a password field, then a block notice in the page text.
  const challengeOf = () => {
    if (shown(document, CAPTCHA_SELECTOR).length > 0) return 'challenge_unknown';
    if (shown(document, 'input[type="password"]').length > 0) return 'login_expired';
    const body = document.body || document.documentElement;
    const rendered = body ? displaySource(body) : '';
    const head = rendered.slice(0, CHALLENGE_WINDOW).toLowerCase();
    if (FORBIDDEN_PHRASES.some((phrase) => head.includes(phrase))) return 'platform_forbidden';
    return '';
  };

  // The direct cells of a row, and the visible ones among them.
  const directCells = (row) =>
    Array.from(row.children).filter((c) => c.tagName === 'TD' || c.tagName === 'TH');
  const cellsOf = (row) => directCells(row).filter(visible);
  // Cells of `table` itself, not of a table nested in it.
  const ownCells = (table, selector) =>
    shown(table, selector).filter((cell) => cell.closest('table') === table);

  // The one header matched by `aliases` (normalised), or -1 when none or several are.
  const columnOf = (keys, aliases) => {
    const at = [];
    keys.forEach((key, i) => {
      if (aliases.includes(key)) at.push(i);
    });
    return at.length === 1 ? at[0] : -1;
  };

  // The total the pager states, else -1.
  const totalOf = () => {
    const el = only(document, TOTAL_SELECTOR);
    const m = el ? TOTAL.exec(normalisedText(el)) : null;
    return m ? Number(m[1]) : -1;
  };

  const idOf = (cell) => {
    const el = only(cell, ID_SELECTOR);
    const m = el ? PRODUCT_ID.exec(normalisedText(el)) : null;
    return m ? m[1] : '';
  };
  const statusOf = (cell) => {
    const el = only(cell, STATUS_SELECTOR);
    if (!el) return '';
    const status = STATUSES.get(normalisedText(el));
    return typeof status === 'string' ? status : '';
  };

  const maxPagesOf = () => {
    if (collection === null || typeof collection !== 'object') return DEFAULT_MAX_PAGES;
    const max = collection.max_pages;
    if (max === undefined || max === null) return DEFAULT_MAX_PAGES;
    return Number.isInteger(max) ? max : 0;
  };

  const heading = () => {
    const pieces = shown(document, 'h1,[role=heading]')
      .map((el) => cutBytes(displayText(el), MAX_HEADING_PIECE)).filter((piece) => piece !== '');
    return cutBytes(pieces.join(' '), MAX_HEADING);
  };

  const business = (labels, rows, idColumn, statusColumn) => {
    const cut = labels.slice(0, MAX_COLUMNS).map((label) => cutBytes(label, MAX_LABEL));
    const blocked = labels.slice(0, MAX_COLUMNS).map((label) => BLOCKED_LABEL.test(label));
    const elementText = (cell, selector) => {
      const el = cell ? only(cell, selector) : null;
      return el ? displayText(el) : '';
    };
    return {
      scope: PAGE_KIND,
      page_kind: PAGE_KIND,
      heading: heading(),
      columns: cut.filter((label, i) => label !== '' && !blocked[i]),
      rows: rows.slice(0, MAX_BUSINESS_ROWS).map((row) => {
        const cells = cellsOf(row);
        const fields = {};
        cells.slice(0, MAX_CELLS).forEach((cell, i) => {
          if (blocked[i]) return;
          const value = displayText(cell);
          if (UNSAFE_VALUE.test(value)) return;
          setField(fields, cut[i] ? cut[i] : 'column_' + (i + 1), cutBytes(value, MAX_CELL));
        });
        return {
          id: cutBytes(elementText(cells[idColumn], ID_SELECTOR).replace(ID_LABEL, ''),
            MAX_ID),
          status: cutBytes(elementText(cells[statusColumn], STATUS_SELECTOR), MAX_ID),
          fields,
        };
      }),
    };
  };

  const observe = () => {
    const url = String(location.href);
    const withCollection = collection !== null && typeof collection === 'object';

    // 1. Page element, table root, tabs, route, challenge, loading.
    const page = only(document, PAGE_SELECTOR);
    const root = only(page, TABLE_SELECTOR);
    const allTabs = shown(document, TAB_SELECTOR).filter((tab) => normalisedText(tab) === ALL_TAB);
    const allTab = allTabs.length === 1 ? allTabs[0] : null;
    const allActive = allTab !== null && allTab.getAttribute('aria-selected') === 'true';
    const route = location.pathname.replace(/\/+$/, '') === ROUTE;
    const challenge = challengeOf();
    const loading = page !== null && shown(page, LOADING_SELECTOR).length > 0;

    // 2. Header and columns: the root table's own header cells.
    const headers = root ? ownCells(root, 'thead th') : [];
    const labels = headers.map(displayText);
    const keys = labels.map((label) => label.toLowerCase());
    const idColumn = columnOf(keys, ID_COLUMNS);
    const statusColumn = columnOf(keys, STATUS_COLUMNS);
    const columns = idColumn >= 0 && statusColumn >= 0 &&
      columnOf(keys, STOCK_COLUMNS) >= 0 && columnOf(keys, PRICE_COLUMNS) >= 0;

    // 3. Product rows (expanded SKU rows are not among them) and records.
    const rows = root ? shown(root, ROW_SELECTOR) : [];
    const total = totalOf();
    const records = [];
    if (columns && rows.length <= MAX_RECORD_ROWS) {
      for (const row of rows) {
        const cells = cellsOf(row);
        if (cells.length !== headers.length) continue;
        const id = idOf(cells[idColumn]);
        const status = statusOf(cells[statusColumn]);
        if (id !== '' && status !== '') records.push({id, status});
      }
    }

    // 4. and 5. Whole-table proofs.
    const unique = new Set(records.map((r) => r.id)).size === records.length;
    const empty = rows.length === 0 && total === 0;
    const parsed = rows.length >= 1 && total >= rows.length && records.length === rows.length &&
      unique;
    const tableValid = root !== null && columns && !loading && (empty || parsed);

    // 6. Paging.
    const pagers = shown(document, PAGER_SELECTOR);
    const pager = pagers.length === 1 ? pagers[0] : null;
    const unpaged = empty && pagers.length === 0;
    const current = only(pager, ':scope > ' + PAGER_CURRENT);
    const next = only(pager, ':scope > ' + PAGER_NEXT);
    const currentText = current ? displayText(current) : '';
    const number = PAGE_NUMBER.test(currentText) ? Number(currentText) : unpaged ? 1 : 0;
    const currentValid = current !== null && !current.classList.contains(PAGER_JUMPER) &&
      current.getAttribute('aria-label') === CURRENT_LABEL_HEAD + number + CURRENT_LABEL_TAIL;
    const nextValid = next !== null && next.getAttribute('aria-label') === NEXT_LABEL;
    const terminal = unpaged || (nextValid && next.classList.contains(PAGER_DISABLED));
    const pagingValid = unpaged ||
      (currentValid && nextValid && number >= 1 && number <= maxPagesOf());

    // 7. Validity.
    const valid = route && challenge === '' && tableValid &&
      (!withCollection || (allActive && pagingValid));

    // 8. to 10. Markers: none left from earlier readings, then at most one.
    removeMarkers();
    let designated = null;
    if (route && challenge === '' && root !== null) {
      const selector = text(locator && locator.selector);
      if (selector === '' && text(locator && locator.role) === 'tab' &&
          text(locator && locator.name) === ALL_TAB) {
        designated = allTab;
      } else if (selector === ROOT_SELECTOR) {
        designated = root;
      }
    }
    let selector = '';
    if (withCollection && valid && !terminal) {
      next.setAttribute(NEXT, 'current');
      selector = NEXT_SELECTOR;
    } else if (designated) {
      designated.setAttribute(TARGET, 'current');
      selector = TARGET_SELECTOR;
    }

    // 11. Result.
    return {
      url,
      challenge,
      found: designated !== null,
      selector,
      valid,
      number,
      terminal,
      total,
      count: rows.length,
      records: valid ? records : [],
      page_kind: valid ? PAGE_KIND : '',
      business: valid ? business(labels, rows, idColumn, statusColumn) : null,
      summary: JSON.stringify({
        inspection: INSPECTION,
        route,
        columns,
        loading,
        all: allActive,
        total,
        number,
        terminal,
        rows: rows.length,
        parsed: records.length,
        records,
      }),
    };
  };

  try {
    return observe();
  } catch (e) {
    // Nothing proven: no target, no kind, no marker.
    try {
      removeMarkers();
    } catch (ignored) {
      // A page that refuses attribute changes keeps whatever it had; nothing is reported found.
    }
    return {
      url: String(location.href),
      challenge: '',
      found: false,
      selector: '',
      valid: false,
      number: 0,
      terminal: false,
      total: -1,
      count: 0,
      records: [],
      page_kind: '',
      business: null,
      summary: JSON.stringify({
        inspection: INSPECTION,
        route: false,
        columns: false,
        loading: false,
        all: false,
        total: -1,
        number: 0,
        terminal: false,
        rows: 0,
        parsed: 0,
        records: [],
      }),
    };
  }
})()
