// Holds five lowercase SQL statements as literals, with aliases, constant columns and
// placeholders.
const char* consulta = "select id, n from units where n > ?";
const char* alias = "select id as n from units";
const char* constante = "select 1 from units where id = ?";
const char* cuenta = "select 'x' as k, count(*) from units";
const char* reemplazo = "replace into units(id) values (?)";
