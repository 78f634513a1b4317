(() => {
  // Semantic orders observation program: the orders program with ordered candidate matching.
  // Tries the locator's candidates in order (or one candidate made from its selector, or from
  // its role and name); the first candidate that matches any visible element ends the search,
  // and its match is the element only when it is the only one. Marks the element with
  // data-vantorra-target="current" and proves the page an order list as the orders program
  // does: the /order route, verified columns, nothing loading, and either an explicit zero-result
  // text over an empty table or one safe record per row with distinct order ids.
  // The runner splices the step's locator for the placeholder and evaluates this expression
  // through the browser bridge. It never throws, never changes the page beyond the marker, and
  // reports only bounded, filtered texts: no input value, cookie or markup leaves the page.
  const locator = __LOCATOR__;
  const TARGET = 'data-vantorra-target';
  const TARGET_SELECTOR = '[data-vantorra-target="current"]';
  const MAX_RECORD_ROWS = 10000;
  const MAX_ZERO_ELEMENTS = 10000;
  const CHALLENGE_WINDOW = 50000;
  const MAX_HEADING = 512;
  const MAX_HEADING_PIECE = 128;
  const MAX_COLUMNS = 32;
  const MAX_LABEL = 128;
  const MAX_BUSINESS_ROWS = 100;
  const MAX_CELLS = 32;
  const MAX_CELL = 2048;
  const MAX_ID = 160;
  const ORDER_COLUMNS = [
    '\u8ba2\u5355', '\u8ba2\u5355\u7f16\u53f7', '\u8ba2\u5355\u53f7', '\u8ba2\u5355id',
    'order', 'order id', 'order number',
    'pedido', 'id do pedido', 'n\u00famero do pedido', 'no do pedido',
  ];
  const STATUS_COLUMNS = [
    '\u8ba2\u5355\u72b6\u6001', 'order status', 'status do pedido', 'status', 'situa\u00e7\u00e3o',
  ];
  const PRODUCT_COLUMNS = ['\u5546\u54c1', 'product', 'products', 'produto', 'produtos'];
  const CUSTOMER_COLUMNS = ['\u5ba2\u6237', 'customer', 'buyer', 'cliente', 'comprador'];
  const ORDER_STATUSES = [
    'unpaid', 'to ship', 'awaiting shipment', 'shipped', 'delivered', 'completed', 'canceled',
    'cancelled', 'processing',
    '\u5f85\u53d1\u8d27', '\u5f85\u4ed8\u6b3e', '\u5df2\u53d1\u8d27',
    '\u5df2\u5b8c\u6210', '\u5df2\u53d6\u6d88', '\u5f85\u5904\u7406',
    'aguardando pagamento', 'aguardando envio', 'enviado', 'entregue', 'conclu\u00eddo',
    'cancelado', 'em processamento',
  ];
  const FORBIDDEN_PHRASES = ['access denied', 'unusual activity', 'acesso negado',
    'atividade incomum', '\u8d26\u53f7\u5f02\u5e38', '\u8bbf\u95ee\u53d7\u9650'];
  const EXPLICIT_ZERO = [
    /^\u627e\u5230 ?0 ?\u4e2a\u8ba2\u5355$/,
    /^(?:found ?)?0 ?orders?(?: ?found)?$/,
    /^0 ?pedidos?(?: ?encontrados?)?$/,
    /^nenhum ?pedido ?encontrado$/,
  ];
  const BLOCKED_LABEL = new RegExp('password|passwd|cookie|otp|secret|proxy|credential|' +
    'private[ _]?key|client[ _]?secret|access[ _]?key|authorization|raw[ _]?dom|innerhtml|' +
    'message[ _]?body|email[ _]?body|sms[ _]?body', 'i');
  const UNSAFE_VALUE = new RegExp('password=|passwd=|cookie=|set-cookie:|otp=|secret=|' +
    'authorization\\s*:\\s*bearer\\s+\\S|-----begin |document\\.cookie|<script|<html', 'i');
  const RECORD_ID = /^[A-Za-z0-9_-]{1,64}$/;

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
  // Rendered text, or the text content of a node that has none (SVG and other non-HTML nodes).
  const displaySource = (el) =>
    typeof el.innerText === 'string' ? el.innerText : text(el.textContent);
  const clean = (s) => String(s).normalize('NFKC').replace(/\s+/g, ' ').trim();
  const displayText = (el) => clean(displaySource(el));
  const normalised = (s) => clean(s).toLowerCase();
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

  // Role of a node: its role attribute, else the implicit role of its tag.
  const IMPLICIT_ROLES = {TABLE: 'table', BUTTON: 'button', A: 'link', INPUT: 'textbox',
    H1: 'heading', H2: 'heading'};
  const roleOf = (el) => {
    const role = el.getAttribute('role');
    if (role !== null) return role;
    return Object.prototype.hasOwnProperty.call(IMPLICIT_ROLES, el.tagName) ?
      IMPLICIT_ROLES[el.tagName] : '';
  };
  // Name of a node: the texts of the elements its aria-labelledby names, else its aria-label,
  // else its display text; normalised.
  const nameOf = (el) => {
    const ids = el.getAttribute('aria-labelledby');
    if (ids !== null) {
      return normalised(ids.trim().split(/\s+/).map((id) => document.getElementById(id))
        .filter((ref) => ref !== null).map(displayText).join(' '));
    }
    const label = el.getAttribute('aria-label');
    return normalised(label !== null ? label : displayText(el));
  };
  const candidatesOf = () => {
    const listed = locator && Array.isArray(locator.candidates) ? locator.candidates : [];
    if (listed.length > 0) return listed;
    const selector = text(locator && locator.selector);
    if (selector !== '') return [{kind: 'css', selector}];
    const role = text(locator && locator.role);
    const name = text(locator && locator.name);
    if (role !== '' || name !== '') return [{kind: 'role_name', role, name}];
    return [];
  };
  // The visible elements one candidate matches; an unknown kind matches nothing.
  const matchCandidate = (candidate) => {
    if (!candidate || typeof candidate !== 'object') return [];
    const kind = text(candidate.kind);
    if (kind === 'css') return all(document, text(candidate.selector)).filter(visible);
    let test = null;
    if (kind === 'role_name') {
      const role = text(candidate.role);
      const name = text(candidate.name);
      const wanted = normalised(name);
      test = (el) => roleOf(el) === role && (name === '' || nameOf(el) === wanted);
    } else if (kind === 'label') {
      const wanted = normalised(text(candidate.label));
      test = (el) => nameOf(el) === wanted;
    } else if (kind === 'text') {
      const wanted = normalised(text(candidate.text));
      test = (el) => displayText(el).toLowerCase() === wanted;
    }
    if (test === null) return [];
    return all(document, 'table,[role]').filter((el) => test(el) && visible(el));
  };
  // The first candidate with a visible match ends the search, even when it matched several.
  const match = () => {
    const candidates = candidatesOf();
    for (let index = 0; index < candidates.length; index++) {
      const matches = matchCandidate(candidates[index]);
      if (matches.length > 0) return {index, matches};
    }
    return {index: -1, matches: []};
  };

  const challengeOf = () => {
    const captcha = 'iframe[src*="captcha"],[class*="captcha"],[id*="captcha"]';
    if (all(document, captcha).some(visible)) return 'challenge_unknown';
    const root = document.body || document.documentElement;
    const rendered = root ? displaySource(root) : '';
    const head = rendered.slice(0, CHALLENGE_WINDOW).toLowerCase();
    if (FORBIDDEN_PHRASES.some((phrase) => head.includes(phrase))) return 'platform_forbidden';
    if (all(document, 'input[type="password"]').some(visible)) return 'login_expired';
    return '';
  };

  const explicitZero = () => {
    const pool = all(document, 'span,div,p,[role=status]').slice(0, MAX_ZERO_ELEMENTS);
    return pool.some((el) => {
      if ((el.textContent || '').length >= 80) return false;
      const words = displayText(el).toLowerCase();
      return EXPLICIT_ZERO.some((form) => form.test(words)) && visible(el);
    });
  };

  const loading = () =>
    all(document,
      '[aria-busy=true],[role=progressbar],.arco-spin-loading,[class*="skeleton"]').some(visible);

  // The visible cells of one row, in order, leaving out cells of tables nested in the row.
  const cellsOf = (row) => all(row, 'td,[role=cell]')
    .filter((cell) => cell.closest('tr,[role=row]') === row && visible(cell));

  const heading = () => {
    const pieces = all(document, 'h1,[role=heading]').filter(visible)
      .map((el) => cutBytes(displayText(el), MAX_HEADING_PIECE)).filter((piece) => piece !== '');
    return cutBytes(pieces.join(' '), MAX_HEADING);
  };

  const setField = (fields, key, value) => {
    if (Object.prototype.hasOwnProperty.call(fields, key)) return;
    Object.defineProperty(fields, key,
      {value, enumerable: true, writable: true, configurable: true});
  };

  const observe = () => {
    const {index, matches} = match();
    const element = matches.length === 1 ? matches[0] : null;
    const ambiguous = matches.length > 1;
    for (const el of all(document, '[data-vantorra-target]')) el.removeAttribute(TARGET);
    if (element) element.setAttribute(TARGET, 'current');

    const challenge = challengeOf();

    const headers = element ? all(element, 'th,[role=columnheader]').filter(visible) : [];
    const headerTexts = headers.map(displayText);
    const headerKeys = headerTexts.map((t) => t.toLowerCase());
    const column = (aliases) => headerKeys.findIndex((key) => aliases.includes(key));
    const orderColumn = column(ORDER_COLUMNS);
    const statusColumn = column(STATUS_COLUMNS);
    const columnsVerified = orderColumn >= 0 && statusColumn >= 0 &&
      (column(PRODUCT_COLUMNS) >= 0 || column(CUSTOMER_COLUMNS) >= 0);

    const rows = element ? all(element, 'tbody tr,[role=row]').filter((row) =>
      visible(row) && row.querySelector('td,[role=cell]') !== null &&
      row.querySelector('td[colspan],[role=cell][aria-colspan]') === null) : [];

    const records = [];
    if (orderColumn >= 0 && statusColumn >= 0) {
      for (const row of rows.slice(0, MAX_RECORD_ROWS)) {
        const cells = cellsOf(row);
        const idCell = cells[orderColumn];
        const statusCell = cells[statusColumn];
        if (!idCell || !statusCell) continue;
        const id = (idCell.textContent || '').trim();
        const status = displayText(statusCell).toLowerCase();
        if (RECORD_ID.test(id) && ORDER_STATUSES.includes(status)) records.push({id, status});
      }
    }

    const path = location.pathname.replace(/\/+$/, '');
    const routeVerified = path === '/order';
    const busy = loading();
    const zero = explicitZero();
    const emptyConfirmed = rows.length === 0 && zero;
    const distinct = new Set(records.map((r) => r.id)).size === records.length;
    const recordsConfirmed =
      rows.length > 0 && !zero && records.length === rows.length && distinct;
    const orders = challenge === '' && element !== null && routeVerified && columnsVerified &&
      !busy && (emptyConfirmed || recordsConfirmed);

    let business = null;
    if (orders) {
      const labels = headerTexts.slice(0, MAX_COLUMNS).map((t) => cutBytes(t, MAX_LABEL));
      const blocked = headerTexts.slice(0, MAX_COLUMNS).map((t) => BLOCKED_LABEL.test(t));
      const businessRows = rows.slice(0, MAX_BUSINESS_ROWS).map((row) => {
        const cells = cellsOf(row);
        const fields = {};
        cells.slice(0, MAX_CELLS).forEach((cell, i) => {
          if (blocked[i]) return;
          const value = displayText(cell);
          if (UNSAFE_VALUE.test(value)) return;
          const label = labels[i] ? labels[i] : 'column_' + (i + 1);
          setField(fields, label, cutBytes(value, MAX_CELL));
        });
        const idCell = cells[orderColumn];
        const statusCell = cells[statusColumn];
        return {
          id: idCell ? cutBytes(displayText(idCell), MAX_ID) : '',
          status: statusCell ? cutBytes(displayText(statusCell), MAX_ID) : '',
          fields,
        };
      });
      business = {
        scope: 'orders',
        page_kind: 'orders',
        heading: heading(),
        columns: labels.filter((label, i) => label !== '' && !blocked[i]),
        rows: businessRows,
      };
    }

    return {
      url: String(location.href),
      challenge,
      found: element !== null,
      locator_candidate: index,
      locator_ambiguous: ambiguous,
      count: rows.length,
      selector: element ? TARGET_SELECTOR : '',
      page_kind: orders ? 'orders' : '',
      records,
      business,
      summary: JSON.stringify({
        inspection: 'tiktok-orders.semantic.v1',
        locator_candidate: index,
        locator_ambiguous: ambiguous,
        route_verified: routeVerified,
        columns_verified: columnsVerified,
        loading: busy,
        empty_confirmed: emptyConfirmed,
        rows: rows.length,
        parsed: records.length,
        columns: headers.length,
        records,
      }),
    };
  };

  try {
    return observe();
  } catch (e) {
    // Nothing proven: no element, no kind, no marker.
    try {
      for (const el of all(document, '[data-vantorra-target]')) el.removeAttribute(TARGET);
    } catch (ignored) {
      // A page that refuses attribute changes keeps whatever it had; nothing is reported found.
    }
    return {
      url: String(location.href),
      challenge: '',
      found: false,
      locator_candidate: -1,
      locator_ambiguous: false,
      count: 0,
      selector: '',
      page_kind: '',
      records: [],
      business: null,
      summary: JSON.stringify({
        inspection: 'tiktok-orders.semantic.v1',
        locator_candidate: -1,
        locator_ambiguous: false,
        route_verified: false,
        columns_verified: false,
        loading: false,
        empty_confirmed: false,
        rows: 0,
        parsed: 0,
        columns: 0,
        records: [],
      }),
    };
  }
})()
