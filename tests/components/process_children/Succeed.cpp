// A program that ends at once with exit code 0, whatever its arguments: the
// stand-in for a tool whose work a test does not want done (an updater that
// leaves the catalogue as the test wrote it).

int main() { return 0; }
