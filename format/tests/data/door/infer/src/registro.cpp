// Holds a lowercase SQL insert with one placeholder in a string literal.
const char* registro = "insert into modelos values (?)";
