// The demo product list in the seller center's product-list layout: eight products on two pages
// of five, status tabs ("全部" shows every product), one product with an expanded SKU row that
// is not a product of its own, and an in-page pager.
const PRODUCTS = [
  {id: '1729384756102938401', name: 'Garrafa térmica 500 ml', status: '在售', stock: '120',
   price: 'R$ 129,90', skus: ['Azul', 'Preta']},
  {id: '1729384756102938402', name: 'Capa de celular', status: '在售', stock: '340',
   price: 'R$ 59,00'},
  {id: '1729384756102938403', name: 'Fone de ouvido sem fio', status: '已下架', stock: '0',
   price: 'R$ 249,50'},
  {id: '1729384756102938404', name: 'Cabo USB-C', status: '在售', stock: '800',
   price: 'R$ 19,99'},
  {id: '1729384756102938405', name: 'Luminária LED', status: '草稿', stock: '15',
   price: 'R$ 89,00'},
  {id: '1729384756102938406', name: 'Mochila escolar', status: '审核中', stock: '60',
   price: 'R$ 310,00'},
  {id: '1729384756102938407', name: 'Kit de pincéis', status: '在售', stock: '45',
   price: 'R$ 45,30'},
  {id: '1729384756102938408', name: 'Caneca de cerâmica', status: '在售', stock: '210',
   price: 'R$ 34,90'},
];
const TABS = {all: () => true, active: (p) => p.status === '在售', draft: (p) => p.status === '草稿'};
const PAGE_SIZE = 5;
let page = 1;
let tab = 'all';

function element(tag, className, text) {
  const e = document.createElement(tag);
  if (className) e.className = className;
  if (text !== undefined) e.textContent = text;
  return e;
}

function cell(...children) {
  const td = document.createElement('td');
  td.append(...children);
  return td;
}

function productRow(p) {
  const tr = element('tr');
  tr.dataset.deferredTableRow = 'true';
  const id = element('span', '', 'ID: ' + p.id);
  id.dataset.id = 'product.manage.table.columns.id';
  const status = element('span', '', p.status);
  status.dataset.tid = 'm4b_status';
  tr.append(cell(element('div', '', p.name), id), cell(status), cell(p.stock), cell(p.price));
  return tr;
}

function skuRow(sku) {
  const tr = element('tr', 'core-table-expand-row');
  const td = cell('SKU: ' + sku);
  td.colSpan = 4;
  tr.append(td);
  return tr;
}

function pagerItem(className, label, child, onClick) {
  const li = element('li', 'core-pagination-item ' + className);
  li.setAttribute('aria-label', label);
  li.append(child);
  if (onClick) li.addEventListener('click', onClick);
  return li;
}

function go(to) {
  page = to;
  render();
}

function render() {
  const rows = PRODUCTS.filter(TABS[tab]);
  const pages = Math.max(1, Math.ceil(rows.length / PAGE_SIZE));
  page = Math.min(Math.max(page, 1), pages);
  const body = document.querySelector('#products tbody');
  body.replaceChildren();
  for (const p of rows.slice((page - 1) * PAGE_SIZE, page * PAGE_SIZE)) {
    body.append(productRow(p));
    for (const sku of p.skus || []) body.append(skuRow(sku));
  }
  document.querySelector('.core-pagination-total-text').textContent = '总行数: ' + rows.length;
  const list = document.querySelector('.core-pagination-list');
  list.replaceChildren();
  for (let n = 1; n <= pages; n++) {
    list.append(pagerItem(n === page ? 'core-pagination-item-active' : '', '第 ' + n + ' 页',
                          String(n), n === page ? null : () => go(n)));
  }
  const next = element('button', '', 'Próxima página');
  next.type = 'button';
  next.disabled = page === pages;
  next.addEventListener('click', () => go(page + 1));
  list.append(pagerItem(
      'core-pagination-item-next' + (page === pages ? ' core-pagination-item-disabled' : ''),
      '下一个', next));
}

for (const t of document.querySelectorAll('.core-tabs-header-title')) {
  t.addEventListener('click', () => {
    for (const other of document.querySelectorAll('.core-tabs-header-title')) {
      other.setAttribute('aria-selected', String(other === t));
    }
    tab = t.dataset.tab;
    page = 1;
    render();
  });
}

render();
