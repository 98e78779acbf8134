function es_getDefaultSize() { return "248,526"; }
