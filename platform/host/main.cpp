// ksconv on Linux: the converter on an emulated PC.
int main() { return 0; }
