const char* consulta = "select id, n from units where n > ?";
