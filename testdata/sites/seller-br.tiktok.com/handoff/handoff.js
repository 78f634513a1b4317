// The verification page of the demo store: confirming says how many digits were received,
// never the code itself.
(function () {
  const code = document.getElementById('codigo');
  const result = document.getElementById('resultado');
  document.getElementById('confirmar').addEventListener('click', function () {
    const digits = code.value.replace(/\D/g, '').length;
    result.textContent = digits > 0 ? 'C\u00f3digo recebido (' + digits + ' d\u00edgitos)' : 'Digite o c\u00f3digo';
  });
})();
