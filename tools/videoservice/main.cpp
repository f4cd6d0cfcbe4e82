// quendal-videoservice: serves a folder of videos as watch pages and /get_video downloads.

#include "Service.h"

int main(int argc, char **argv)
{
    return videoservice::runService(std::vector<std::string>(argv + 1, argv + argc));
}
