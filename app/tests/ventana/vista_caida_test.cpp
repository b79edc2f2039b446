/*
 * Exercises the decisions taken when the web process behind the window's view ends: which address
 * to load again, whether to reload at once or ask the user, and in which language to ask. The
 * tests pass in addresses, time points and language lists as plain values, so they need no window
 * and no waiting.
 */
#include "ventana/vista_caida.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>

using namespace nerith;

// The page comes back where it was (its route is the fragment), marked as restarted, on the page's own
// document whatever the dead view showed.
TEST(VistaCaida, TheReloadAddressKeepsTheRouteAndMarksTheRestart) {
  struct Caso {
    const char* nombre;
    const char* actual;
    const char* pagina;
    std::string esperada;
  };
  // The mark belongs to the query, so it goes before the '#'; the '?' inside the first route is
  // part of the fragment and stays there. It joins with '&' when the page already has a query.
  // Building on `pagina` rather than `actual` keeps an earlier mark from being doubled.
  const Caso casos[] = {
      {"a reader at a unit", "nerith://main/index.html#/leer/ab%20c/37?f=fr+1", "nerith://main/index.html",
       "nerith://main/index.html?vista-reiniciada#/leer/ab%20c/37?f=fr+1"},
      {"test mode keeps its query", "nerith://main/index.html?pruebas#/ajustes", "nerith://main/index.html?pruebas",
       "nerith://main/index.html?pruebas&vista-reiniciada#/ajustes"},
      {"a second restart marks once", "nerith://main/index.html?vista-reiniciada#/", "nerith://main/index.html",
       "nerith://main/index.html?vista-reiniciada#/"},
      {"no route", "nerith://main/index.html", "nerith://main/index.html", "nerith://main/index.html?vista-reiniciada"},
      {"no address yet", "", "nerith://main/index.html", "nerith://main/index.html?vista-reiniciada"},
      {"another origin's route is not taken", "https://example.org/#/leer/x/2", "nerith://main/index.html",
       "nerith://main/index.html?vista-reiniciada"},
      {"an origin that only begins alike", "nerith://mainx/index.html#/leer/x/2", "nerith://main/index.html",
       "nerith://main/index.html?vista-reiniciada"},
  };
  for (const Caso& c : casos) {
    SCOPED_TRACE(c.nombre);
    EXPECT_EQ(direccion_tras_caida(c.actual, c.pagina, "nerith://main"), c.esperada);
  }
}

// The first end reloads; one soon after the reload asks; one long after reloads again; the user's reload
// starts the count of "soon" again.
TEST(VistaCaida, AnEndSoonAfterAReloadAsksInsteadOfLooping) {
  using namespace std::chrono_literals;
  CaidasVista caidas;
  const auto t0 = CaidasVista::Reloj::time_point{} + 1h;
  // No reload has been noted yet, so the first end has nothing to be soon after.
  EXPECT_EQ(caidas.al_terminar(t0), CaidasVista::Decision::recargar);
  caidas.al_recargar(t0);
  EXPECT_EQ(caidas.al_terminar(t0 + 29s), CaidasVista::Decision::preguntar);
  caidas.al_recargar(t0 + 40s);  // the user asked for it
  // Only 5 s after the reload at 40 s; time is measured from the latest reload, not from t0.
  EXPECT_EQ(caidas.al_terminar(t0 + 45s), CaidasVista::Decision::preguntar);
  caidas.al_recargar(t0 + 50s);
  // The limit is inclusive: an end exactly kVistaCaidaOtraVez after the reload already counts as
  // long after.
  EXPECT_EQ(caidas.al_terminar(t0 + 50s + kVistaCaidaOtraVez), CaidasVista::Decision::recargar);
  // Ends are counted whichever decision they led to; reloads add nothing.
  EXPECT_EQ(caidas.veces(), 4);
}

// The question speaks the page's language, else the system's.
TEST(VistaCaida, TheQuestionSpeaksThePagesLanguageElseTheSystems) {
  // Each list is in order of preference and ends with a null pointer.
  const char* espanol[] = {"es_ES.UTF-8", "es", "C", nullptr};
  const char* gallego_ingles[] = {"de_DE", "gl_ES", "en", nullptr};
  const char* ingles[] = {"en_GB", "es", nullptr};
  const char* ninguna[] = {"de_DE", "C", nullptr};
  struct Caso {
    const char* nombre;
    const char* pagina;
    const char* const* sistema;
    const char* esperada;
  };
  // A page language other than "es" or "en", such as "fr", defers to the system list. There the
  // first entry that decides wins: "de_DE" is passed over and "gl_ES" gives Spanish before "en" is
  // reached.
  const Caso casos[] = {
      {"the page's Spanish wins", "es", ingles, "es"},
      {"the page's English wins", "en", espanol, "en"},
      {"no page: the system's Spanish", "", espanol, "es"},
      {"Galician reads as Spanish", "", gallego_ingles, "es"},
      {"the first that decides", "fr", ingles, "en"},
      {"none decides: English", "", ninguna, "en"},
      {"no list", "", nullptr, "en"},
  };
  for (const Caso& c : casos) {
    SCOPED_TRACE(c.nombre);
    EXPECT_EQ(lengua_ventana(c.pagina, c.sistema), c.esperada);
  }
  EXPECT_EQ(textos_vista_caida("en").recargar, "Load the view again");
  EXPECT_EQ(textos_vista_caida("es").recargar, "Volver a cargar la vista");
  // An unknown language gets the Spanish texts here, whereas lengua_ventana falls back to English.
  EXPECT_EQ(textos_vista_caida("xx").salir, "Salir");
}
