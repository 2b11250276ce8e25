// spstats driver: run description, arrays, replicate loop.
int main() { return 0; }
