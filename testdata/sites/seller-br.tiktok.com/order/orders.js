// The demo order list: two pages of orders, a search over id and customer, a refresh button and
// a spreadsheet import that shows the SHA-256 of the chosen file.
const ORDERS = [
  {id: '578120349911', customer: 'Ana Souza', status: 'Aguardando envio', total: 'R$ 129,90'},
  {id: '578120349912', customer: 'Bruno Lima', status: 'Enviado', total: 'R$ 59,00'},
  {id: '578120349913', customer: 'Carla Dias', status: 'Entregue', total: 'R$ 249,50'},
  {id: '578120349914', customer: 'Diego Alves', status: 'Aguardando envio', total: 'R$ 19,99'},
  {id: '578120349915', customer: 'Elisa Rocha', status: 'Cancelado', total: 'R$ 89,00'},
  {id: '578120349916', customer: 'Fábio Nunes', status: 'Enviado', total: 'R$ 310,00'},
  {id: '578120349917', customer: 'Gabriela Melo', status: 'Entregue', total: 'R$ 45,30'},
];
const PAGE_SIZE = 5;
let page = 1;
let query = '';

function matching() {
  const q = query.trim().toLowerCase();
  if (!q) return ORDERS;
  return ORDERS.filter((o) => o.id.includes(q) || o.customer.toLowerCase().includes(q));
}

function render() {
  const rows = matching();
  const pages = Math.max(1, Math.ceil(rows.length / PAGE_SIZE));
  page = Math.min(page, pages);
  const body = document.querySelector('#orders tbody');
  body.replaceChildren();
  for (const o of rows.slice((page - 1) * PAGE_SIZE, page * PAGE_SIZE)) {
    const tr = document.createElement('tr');
    tr.dataset.orderId = o.id;
    for (const text of [o.id, o.customer, o.status, o.total]) {
      const td = document.createElement('td');
      td.textContent = text;
      tr.append(td);
    }
    const actions = document.createElement('td');
    const link = document.createElement('a');
    link.href = '/order/detail/?id=' + encodeURIComponent(o.id);
    link.target = '_blank';
    link.textContent = 'Ver detalhes';
    actions.append(link);
    tr.append(actions);
    body.append(tr);
  }
  document.getElementById('result-count').textContent = rows.length + ' pedidos';
  document.getElementById('page-indicator').textContent = 'Página ' + page + ' de ' + pages;
  document.getElementById('previous-page').disabled = page === 1;
  document.getElementById('next-page').disabled = page === pages;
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
document.getElementById('next-page').addEventListener('click', () => {
  page += 1;
  render();
});
document.getElementById('previous-page').addEventListener('click', () => {
  page -= 1;
  render();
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
