// Splits one SQL select over two adjacent literals, which the compiler joins.
const char* consulta = "select id "
                       "from units";
