/*
 * Supplies two fixed vocabularies, Spanish and English, as compile-time arrays of equal length, so
 * code can switch language without changing its index range. Both are laid out alike: indices 0 to
 * 15 hold articles, prepositions and conjunctions, 16 to 63 nouns, 64 to 79 verbs and 80 to 95
 * adjectives. The order matters, since moving a word changes what a given index yields. The
 * accented words take more bytes than letters in UTF-8, so `size()` is not a letter count: `río`
 * has three letters and four bytes.
 */
#pragma once
// Word lists and title parts of the generated texts (not installed).

#include <array>
#include <string_view>

namespace tolm::docgen::words {

// Spanish words, accented ones among them, so that accent-folding search has something to fold.
inline constexpr std::array<std::string_view, 96> spanish = {
    "el",       "la",        "los",      "las",      "un",       "una",      "de",        "del",
    "y",        "en",        "con",      "por",      "para",     "sobre",    "entre",     "hacia",
    "camino",   "río",       "montaña",  "canción",  "corazón",  "árbol",    "niño",      "ciudad",
    "pueblo",   "mañana",    "noche",    "día",      "viento",   "mar",      "piedra",    "jardín",
    "libro",    "página",    "historia", "memoria",  "lámpara",  "ventana",  "puerta",    "casa",
    "campo",    "trigo",     "molino",   "caballero", "escudero", "señora",  "rey",       "reina",
    "carta",    "palabra",   "silencio", "música",   "pájaro",   "nube",     "lluvia",    "sol",
    "luna",     "estrella",  "fuego",    "agua",     "tierra",   "camisa",   "sombrero",  "espada",
    "caminaba", "escribía",  "miraba",   "decía",    "guardaba", "buscaba",  "encontró",  "llegó",
    "volvió",   "cantaba",   "dormía",   "soñaba",   "leía",     "abrió",    "cerró",     "pensó",
    "antiguo",  "nuevo",     "largo",    "breve",    "oscuro",   "claro",    "último",    "primero",
    "tranquilo", "lejano",   "cercano",  "viejo",    "joven",    "rápido",   "lento",     "único",
};

// From index 16 on, each entry translates the Spanish one at the same index, such as `road` and
// `camino` at 16. The first 16 don't pair up. Keep the count at 96 when editing: an extra word
// fails to compile, but a missing one silently leaves an empty string at the end.
inline constexpr std::array<std::string_view, 96> english = {
    "the",     "a",        "an",       "of",       "and",      "in",       "with",     "by",
    "for",     "on",       "between",  "toward",   "under",    "over",     "from",     "into",
    "road",    "river",    "mountain", "song",     "heart",    "tree",     "child",    "city",
    "village", "morning",  "night",    "day",      "wind",     "sea",      "stone",    "garden",
    "book",    "page",     "story",    "memory",   "lamp",     "window",   "door",     "house",
    "field",   "wheat",    "mill",     "knight",   "squire",   "lady",     "king",     "queen",
    "letter",  "word",     "silence",  "music",    "bird",     "cloud",    "rain",     "sun",
    "moon",    "star",     "fire",     "water",    "earth",    "shirt",    "hat",      "sword",
    "walked",  "wrote",    "watched",  "said",     "kept",     "sought",   "found",    "arrived",
    "returned", "sang",    "slept",    "dreamed",  "read",     "opened",   "closed",   "thought",
    "ancient", "new",      "long",     "brief",    "dark",     "bright",   "last",     "first",
    "quiet",   "distant",  "near",     "old",      "young",    "swift",    "slow",     "only",
};

}  // namespace tolm::docgen::words
