// The demo order list in the seller center's order-list layout: twelve orders on three pages of
// five, status tabs ("全部" shows every order), a search over id and customer, a refresh button,
// an in-page pager and a spreadsheet import that shows the SHA-256 of the chosen file. The
// guarded copy of the list (/order/guarded/, body data-captcha="second-page") shows a captcha the
// first time a visitor goes past page 1; once solved, the browser remembers it for the origin.
const ORDERS = [
  {id: '578120349911000101', product: 'Garrafa térmica 500 ml', customer: 'Ana Souza',
   status: 'Aguardando envio', total: 'R$ 129,90'},
  {id: '578120349911000102', product: 'Capa de celular', customer: 'Bruno Lima',
   status: 'Enviado', total: 'R$ 59,00'},
  {id: '578120349911000103', product: 'Fone de ouvido sem fio', customer: 'Carla Dias',
   status: 'Entregue', total: 'R$ 249,50'},
  {id: '578120349911000104', product: 'Cabo USB-C', customer: 'Diego Alves',
   status: 'Aguardando envio', total: 'R$ 19,99'},
  {id: '578120349911000105', product: 'Luminária LED', customer: 'Elisa Rocha',
   status: 'Cancelado', total: 'R$ 89,00'},
  {id: '578120349911000106', product: 'Mochila escolar', customer: 'Fábio Nunes',
   status: 'Enviado', total: 'R$ 310,00'},
  {id: '578120349911000107', product: 'Kit de pincéis', customer: 'Gabriela Melo',
   status: 'Entregue', total: 'R$ 45,30'},
  {id: '578120349911000108', product: 'Carregador portátil', customer: 'Heitor Campos',
   status: 'Concluído', total: 'R$ 139,00'},
  {id: '578120349911000109', product: 'Caneca de cerâmica', customer: 'Isabela Freitas',
   status: 'Aguardando envio', total: 'R$ 34,90'},
  {id: '578120349911000110', product: 'Suporte para notebook', customer: 'João Pereira',
   status: 'Enviado', total: 'R$ 99,90'},
  {id: '578120349911000111', product: 'Tapete de yoga', customer: 'Larissa Costa',
   status: 'Aguardando pagamento', total: 'R$ 79,00'},
  {id: '578120349911000112', product: 'Relógio digital', customer: 'Marcos Teixeira',
   status: 'Concluído', total: 'R$ 199,00'},
];
const TABS = {all: () => true, to_ship: (o) => o.status === 'Aguardando envio',
              shipped: (o) => o.status === 'Enviado'};
const PAGE_SIZE = 5;
let page = 1;
let tab = 'all';
let query = '';

function matching() {
  const q = query.trim().toLowerCase();
  return ORDERS.filter(TABS[tab]).filter(
      (o) => !q || o.id.includes(q) || o.customer.toLowerCase().includes(q));
}

function cell(child) {
  const td = document.createElement('td');
  if (typeof child === 'string') {
    td.textContent = child;
  } else {
    td.append(child);
  }
  return td;
}

function element(tag, className, text) {
  const e = document.createElement(tag);
  if (className) e.className = className;
  if (text !== undefined) e.textContent = text;
  return e;
}

function pagerItem(className, label, child, onClick) {
  const li = element('li', 'p-pagination-item ' + className);
  li.setAttribute('aria-label', label);
  li.append(child);
  if (onClick) li.addEventListener('click', onClick);
  return li;
}

const CAPTCHA_SOLVED = 'demo-captcha-solved';

function captchaWanted() {
  return document.body.dataset.captcha === 'second-page' &&
         localStorage.getItem(CAPTCHA_SOLVED) !== 'yes';
}

// The captcha in front of the list, at a fixed place (seller.css) so that a person's click can be
// aimed at its button; solving it goes on to the page asked for.
function showCaptcha(then) {
  if (document.getElementById('captcha-gate')) return;
  const gate = element('div', 'captcha-gate');
  gate.id = 'captcha-gate';
  gate.setAttribute('role', 'dialog');
  gate.setAttribute('aria-label', 'Verificação de segurança');
  gate.append(element('p', '', 'Confirme que você não é um robô.'));
  const confirm = element('button', '', 'Não sou um robô');
  confirm.type = 'button';
  confirm.id = 'captcha-confirm';
  confirm.addEventListener('click', () => {
    localStorage.setItem(CAPTCHA_SOLVED, 'yes');
    gate.remove();
    then();
  });
  gate.append(confirm);
  document.body.append(gate);
}

function go(to) {
  if (to > 1 && captchaWanted()) {
    showCaptcha(() => go(to));
    return;
  }
  page = to;
  render();
}

function renderPager(pages) {
  const list = document.querySelector('.p-pagination-list');
  list.replaceChildren();
  const prev = element('button', '', 'Página anterior');
  prev.type = 'button';
  prev.id = 'previous-page';
  prev.disabled = page === 1;
  prev.addEventListener('click', () => go(page - 1));
  list.append(pagerItem('p-pagination-item-prev' + (page === 1 ? ' p-pagination-item-disabled' : ''),
                        '上一个', prev));
  for (let n = 1; n <= pages; n++) {
    list.append(pagerItem(n === page ? 'p-pagination-item-active' : '', '第 ' + n + ' 页',
                          String(n), n === page ? null : () => go(n)));
  }
  const next = element('button', '', 'Próxima página');
  next.type = 'button';
  next.id = 'next-page';
  next.disabled = page === pages;
  next.addEventListener('click', () => go(page + 1));
  list.append(pagerItem(
      'p-pagination-item-next' + (page === pages ? ' p-pagination-item-disabled' : ''), '下一个',
      next));
}

function render() {
  const rows = matching();
  const pages = Math.max(1, Math.ceil(rows.length / PAGE_SIZE));
  page = Math.min(Math.max(page, 1), pages);
  const body = document.querySelector('#orders tbody');
  body.replaceChildren();
  for (const o of rows.slice((page - 1) * PAGE_SIZE, page * PAGE_SIZE)) {
    const tr = document.createElement('tr');
    tr.dataset.orderId = o.id;
    const status = element('div', 'p-space-vertical');
    status.append(element('div', 'p-space-item', o.status));
    const link = element('a', '', 'Ver detalhes');
    link.href = '/order/detail/?id=' + encodeURIComponent(o.id);
    link.target = '_blank';
    tr.append(cell(element('span', 'order_id_number', o.id)), cell(o.product), cell(o.customer),
              cell(status), cell(o.total), cell(link));
    body.append(tr);
  }
  document.getElementById('result-count').textContent = '找到 ' + rows.length + ' 个订单';
  document.getElementById('page-indicator').textContent = 'Página ' + page + ' de ' + pages;
  renderPager(pages);
}

for (const t of document.querySelectorAll('.p-tabs-header-title')) {
  t.addEventListener('click', () => {
    for (const other of document.querySelectorAll('.p-tabs-header-title')) {
      other.classList.toggle('p-tabs-header-title-active', other === t);
      other.setAttribute('aria-selected', String(other === t));
    }
    tab = t.dataset.tab;
    document.getElementById('orders-page').dataset.log_tab_name = tab;
    page = 1;
    render();
  });
}
document.getElementById('search-button').addEventListener('click', () => {
  query = document.getElementById('order-search').value;
  page = 1;
  render();
});
document.getElementById('refresh-button').addEventListener('click', () => {
  render();
  document.getElementById('refresh-status').textContent = 'Lista atualizada';
});
document.getElementById('import-file').addEventListener('change', async (event) => {
  const file = event.target.files[0];
  const out = document.getElementById('import-sha256');
  if (!file) {
    out.textContent = '';
    return;
  }
  const digest = new Uint8Array(await crypto.subtle.digest('SHA-256', await file.arrayBuffer()));
  out.textContent = Array.from(digest, (b) => b.toString(16).padStart(2, '0')).join('');
});

render();
