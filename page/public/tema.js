// Sets the root's theme classes before the first paint, from the stored preferences and the system.
(function () {
  try {
    var guardado = localStorage.getItem('tolm-nerith:prefs');
    var tema = JSON.parse(guardado === null ? '{}' : guardado).tema;
    var raiz = document.documentElement;
    if (tema === 'oscuro' || ((!tema || tema === 'sistema') && matchMedia('(prefers-color-scheme: dark)').matches)) {
      raiz.classList.add('oscuro');
    }
    if (!matchMedia('(prefers-reduced-motion: reduce)').matches) raiz.classList.add('anima');
  } catch (e) {}
})();
