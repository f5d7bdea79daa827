/* Links the installed library and checks one worked case. */
#include <stdio.h>

#include <ortavex.h>

int main(void)
{
    const float close[] = {10.0f, 10.2f, 10.5f, 9.5f, 9.0f};
    const float volume[] = {100.0f, 1.0f, 2.0f, 4.0f, 8.0f};
    float closes[5] = {0}, volumes[5] = {0};
    Ortav_Close(close, NULL, 5, closes);
    Ortav_Volume(close, volume, 5, volumes);
    /* Bar 2 sums the volumes after bar 0, 1 + 2 = 3; bar 4 sums those after bar 2, 4 + 8 = 12.
       Bars 1 and 3 keep their initial zeros. */
    if (closes[2] != 10.5f || closes[4] != 9.0f || volumes[2] != 3.0f || volumes[4] != 12.0f ||
        closes[1] != 0.0f || closes[3] != 0.0f) {
        fprintf(stderr, "unexpected points\n");
        return 1;
    }
    puts("points at bars 2 and 4");
    return 0;
}
