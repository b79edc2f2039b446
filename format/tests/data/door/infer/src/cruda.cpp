// Holds a lowercase SQL delete spread over lines of a raw string.
const char* consulta = R"sql(
  delete
  from modelos
)sql";
