// Player entry point.
#include <cstdio>

int main(int, char**) {
    std::fprintf(stderr, "tamberlyn: the player cannot run applets yet\n");
    return 0;
}
