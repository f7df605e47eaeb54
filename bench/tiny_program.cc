// The program the execution benchmark starts: it does nothing, so that
// what is measured is the start itself (linked statically where the C
// library allows it, so that no loader's work is counted).
int main() { return 0; }
