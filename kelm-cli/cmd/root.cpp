namespace kelm::cmd { int Execute(int, char**) { return 0; } }
