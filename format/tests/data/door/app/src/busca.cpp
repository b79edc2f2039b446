// Holds an uppercase SQL select on units in a string literal.
const char* consulta = "SELECT id FROM units";
