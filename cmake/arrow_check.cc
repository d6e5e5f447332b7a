// The program that vorna_library links with the whole archive of one library and only the
// libraries it declares (cmake/VornaTargets.cmake): it links when every symbol the library
// needs comes from those.
int main() { return 0; }
