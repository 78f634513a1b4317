// Generic collection program: reads one page of a paged list for the collection steps of every
// inspection version without a list program of its own. It locates the list table through the
// step's locator and, given a collection, the current-page indicator and the next-page control
// through the collection's current_page and next locators; it proves the paging controls well
// formed, marks the next control with data-vantorra-next="current" for the runner's click, and
// reads the records of the table's rows and, on a recognised list page, a bounded business
// table context. The runner splices the step's locator and collection (their canonical JSON
// encodings) in place of the two placeholders in one pass and evaluates the text through the
// browser bridge; the value is the reading object.
//
// Without a collection (null) the program serves an ordinary observation: paging is not
// examined, no control is marked, `valid` covers the table alone (located, id and status
// columns, nothing busy), `number` is 0 and `terminal` false.
//
// `summary` is the JSON text of: collection (a collection was given), table, indicator and next
// (each located), paging (indicator and next control well formed), next_disabled (the marked
// control is disabled), columns_verified, loading, valid, number, terminal, rows (data rows),
// parsed (records), columns (header cells) and records, in that order.
//
// The program never throws, never changes the page beyond the next marker, reads no input
// value, cookie or markup, leaves out blocked labels and unsafe values, and cuts every text at
// its UTF-8 byte limit without splitting a character.
(() => {
  const splicedLocator = __LOCATOR__;
  const splicedCollection = __COLLECTION__;
  const locator = splicedLocator !== null && typeof splicedLocator === 'object' ?
    splicedLocator : {};
  const collection = splicedCollection !== null && typeof splicedCollection === 'object' ?
    splicedCollection : null;
  const NEXT_MARK = 'data-vantorra-next';
  const NEXT_SELECTOR = '[data-vantorra-next="current"]';

  const RECORD_ROW_LIMIT = 500;
  const FIRST_PAGE = 1;
  const LAST_PAGE = 20;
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
  const NEXT_LABELS = ['next page', 'next', 'pr\u00f3xima p\u00e1gina', 'pr\u00f3ximo',
    '\u4e0b\u4e00\u9875'];
  const BUSY_SELECTOR = '[aria-busy="true" i],[role="progressbar" i],progress';
  const LOCATABLE = '[role],button,a,table';
  const DATA_CELL = 'td,[role=cell],[role=gridcell]';
  const LOCATABLE_ROLES = new Map([['BUTTON', 'button'], ['A', 'link'], ['TABLE', 'table']]);

  const str = (v) => (typeof v === 'string' ? v : '');
  const queryAll = (root, selector) => {
    try {
      return Array.from(root.querySelectorAll(selector));
    } catch (e) {
      return [];
    }
  };
  // On screen: the element has layout boxes and its computed visibility is neither hidden nor
  // collapse (an element without display has no boxes). Challenges and busy indicators count
  // when they are on screen, whatever their ancestors claim.
  const shown = (el) => {
    try {
      if (!el || el.nodeType !== 1 || el.getClientRects().length === 0) return false;
      const visibility = getComputedStyle(el).visibility;
      return visibility !== 'hidden' && visibility !== 'collapse';
    } catch (e) {
      return false;
    }
  };
  // Visible for locating and reading: on screen, and neither the element nor an ancestor is
  // hidden or aria-hidden.
  const visible = (el) => {
    try {
      return shown(el) && el.closest('[hidden],[aria-hidden="true" i]') === null;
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
  // NFKC, white space collapsed and trimmed, lower-cased.
  const normalised = (s) => collapse(s.normalize('NFKC')).toLowerCase();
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
  // The role attribute, or button, link or table by tag.
  const locatableRole = (el) => {
    const role = el.getAttribute('role');
    if (role !== null) return role;
    return LOCATABLE_ROLES.get(el.tagName) || '';
  };
  // The aria-label, or the text content without one.
  const labelOf = (el) => {
    const label = el.getAttribute('aria-label');
    return label !== null ? label : textContent(el);
  };
  const cellsOf = (row) => (row.tagName === 'TR' ? Array.from(row.cells) :
    queryAll(row, '[role=cell],[role=gridcell],[role=rowheader],td,th'));

  // The one visible element a locator designates: all elements matching its selector (an
  // invalid selector matches none), or, without one, the role elements, buttons, links and
  // tables whose role equals its role and, when it names one, whose trimmed label equals the
  // name exactly. Null for no locator, no match or several matches.
  const locate = (target) => {
    if (target === null || typeof target !== 'object') return null;
    const selector = str(target.selector);
    const role = str(target.role);
    const name = str(target.name);
    let matches = [];
    if (selector !== '') {
      matches = queryAll(document, selector);
    } else if (role !== '') {
      matches = queryAll(document, LOCATABLE).filter((el) => locatableRole(el) === role &&
        (name === '' || labelOf(el).trim() === name));
    }
    const seen = matches.filter(visible);
    return seen.length === 1 ? seen[0] : null;
  };

  const classifyChallenge = () => {
    if (queryAll(document, CHALLENGE_SELECTOR).some(shown)) return 'challenge_unknown';
    const root = document.body || document.documentElement;
    const text = firstChars(renderedText(root), PAGE_TEXT_CHARS).toLowerCase();
    if (FORBIDDEN_PHRASES.some((phrase) => text.includes(phrase))) return 'platform_forbidden';
    const password = queryAll(document, 'input').some((el) => el.type === 'password' &&
      shown(el));
    return password ? 'login_expired' : '';
  };

  const busy = () => queryAll(document, BUSY_SELECTOR).some(shown);

  // The current page shown by the indicator: its display text as a whole number from 1 to 20;
  // 0 for any other text.
  const pageNumberOf = (indicator) => {
    const text = displayText(indicator);
    if (!/^[0-9]{1,2}$/.test(text)) return 0;
    const number = Number(text);
    return number >= FIRST_PAGE && number <= LAST_PAGE ? number : 0;
  };

  // A next control is a button, an element with role button or link, or a link; never a
  // submit button (a button or input whose type is submit, the default of a button without a
  // type, or image); and its label is one of the next labels.
  const usableNext = (el) => {
    const role = el.getAttribute('role');
    const control = el.tagName === 'BUTTON' || el.tagName === 'A' || role === 'button' ||
      role === 'link';
    const type = str(el.type).toLowerCase();
    const submit = (el.tagName === 'BUTTON' || el.tagName === 'INPUT') &&
      (type === 'submit' || type === 'image');
    return control && !submit && NEXT_LABELS.includes(normalised(labelOf(el)));
  };

  const disabledControl = (el) => {
    try {
      if (el.matches(':disabled')) return true;
    } catch (e) {
      return true;
    }
    return str(el.getAttribute('aria-disabled')).toLowerCase() === 'true';
  };

  const markNext = (element) => {
    for (const el of queryAll(document, '[' + NEXT_MARK + ']')) el.removeAttribute(NEXT_MARK);
    if (element) element.setAttribute(NEXT_MARK, 'current');
  };

  // Visible rows of the table holding at least one data cell.
  const dataRows = (table) => queryAll(table, 'tbody tr,[role=row]').filter((row) =>
    visible(row) && row.querySelector(DATA_CELL) !== null);

  // The table's header cells in order, leaving out those of rows that hold data cells.
  const headerCells = (table) => queryAll(table, 'th,[role=columnheader]').filter((cell) => {
    const row = cell.closest('tr,[role=row]');
    return row === null || row.querySelector(DATA_CELL) === null;
  });

  // Index of the first visible header cell whose text is one of `names`; the text is tried as
  // rendered and in its NFKC form, both lower-cased. Indexes count every header cell, so they
  // stay aligned with the cells of the rows.
  const findColumn = (headers, names) => headers.findIndex((cell) => {
    if (!visible(cell)) return false;
    const text = collapse(renderedText(cell)).toLowerCase();
    return names.includes(text) || names.includes(displayText(cell).toLowerCase());
  });

  // One record for each of the first rows whose id cell is visible and holds a record id and
  // whose status cell's lower-cased text is a known status.
  const readRecords = (rows, idColumn, statusColumn) => {
    const records = [];
    if (idColumn < 0 || statusColumn < 0) return records;
    for (const row of rows.slice(0, RECORD_ROW_LIMIT)) {
      const cells = cellsOf(row);
      const idCell = cells[idColumn];
      const statusCell = cells[statusColumn];
      if (!idCell || !statusCell || !visible(idCell)) continue;
      const id = textContent(idCell).trim();
      const status = normalised(textContent(statusCell));
      if (RECORD_ID.test(id) && SAFE_STATUSES.includes(status)) records.push({id, status});
    }
    return records;
  };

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
    return '';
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

  const read = () => {
    const table = locate(locator);
    const indicator = collection ? locate(collection.current_page) : null;
    const next = collection ? locate(collection.next) : null;
    const number = indicator ? pageNumberOf(indicator) : 0;
    const paging = number !== 0 && next !== null && usableNext(next);
    const nextDisabled = paging && disabledControl(next);
    markNext(paging ? next : null);

    const challenge = classifyChallenge();
    const rows = table ? dataRows(table) : [];
    const headers = table ? headerCells(table) : [];
    const idColumn = findColumn(headers, ID_COLUMNS);
    const statusColumn = findColumn(headers, STATUS_COLUMNS);
    const columnsVerified = idColumn >= 0 && statusColumn >= 0;
    const loading = busy();
    const valid = table !== null && (collection === null || paging) && columnsVerified &&
      !loading;
    const records = readRecords(rows, idColumn, statusColumn);
    const heading = readHeading();
    const kind = pageKindOf(heading);
    const business = challenge === '' && table && kind !== '' ?
      readBusiness(headers, rows, idColumn, statusColumn, heading, kind) : null;
    const shownNumber = valid ? number : 0;
    const terminal = valid && nextDisabled;
    const summary = {
      collection: collection !== null,
      table: table !== null,
      indicator: indicator !== null,
      next: next !== null,
      paging,
      next_disabled: nextDisabled,
      columns_verified: columnsVerified,
      loading,
      valid,
      number: shownNumber,
      terminal,
      rows: rows.length,
      parsed: records.length,
      columns: headers.length,
      records,
    };
    return {
      url: String(location.href),
      challenge,
      found: table !== null,
      selector: valid && paging && !nextDisabled ? NEXT_SELECTOR : '',
      valid,
      number: shownNumber,
      terminal,
      page_kind: kind,
      count: rows.length,
      records,
      business,
      summary: JSON.stringify(summary),
    };
  };

  try {
    return read();
  } catch (e) {
    try {
      markNext(null);
    } catch (ignored) {
      // The marker stays as it was; the runner clicks nothing without a valid reading.
    }
    let url = '';
    try {
      url = String(location.href);
    } catch (ignored) {
      // No address: the runner refuses the reading as outside its origins.
    }
    return {url, challenge: '', found: false, selector: '', valid: false, number: 0,
      terminal: false, page_kind: '', count: 0, records: [], business: null,
      summary: JSON.stringify({collection: collection !== null, table: false, indicator: false,
        next: false, paging: false, next_disabled: false, columns_verified: false,
        loading: false, valid: false, number: 0, terminal: false, rows: 0, parsed: 0,
        columns: 0, records: []})};
  }
})()
