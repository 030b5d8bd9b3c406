/* The least a night must do with its files, as plain C and stdio: copy the
 * user file through the shell, read 800 records, write them back, append one
 * log line, with fsync. prandel is measured against this. */
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

static unsigned char table[800][158];

int main(void)
{
    int count = 0;
    (void)system("cp -p users.bbs users.bak");

    FILE* users = fopen("users.bbs", "rb");
    if (users == NULL)
        return 1;
    while (count < 800 && fread(table[count], 158, 1, users) == 1)
        ++count;
    (void)fclose(users);

    users = fopen("users.bbs", "r+b");
    if (users == NULL)
        return 1;
    for (int i = 0; i < count; ++i)
        if (fwrite(table[i], 158, 1, users) != 1)
            return 1;
    if (fflush(users) != 0 || fsync(fileno(users)) != 0 || fclose(users) != 0)
        return 1;

    FILE* log = fopen("veskaro.log", "ab");
    if (log == NULL)
        return 1;
    if (fprintf(log, "%s %s User # %d was the winner today.\r\n", "12/23/26", "03:30:00", count / 2) < 0)
        return 1;
    if (fflush(log) != 0 || fsync(fileno(log)) != 0 || fclose(log) != 0)
        return 1;
    return 0;
}
