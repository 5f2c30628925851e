// A plug-in whose entry VamALG is an array, not a function: the loader finds it all the same.
extern "C" {
int VamALG[64] = {1};
}
