/* The least a night must do with its files, as plain C and stdio, with the
 * same durable steps as prandel: a lock on the directory; the copy of the
 * user file through the shell into a new file, synced and renamed over the
 * backup once the older backups have moved down a generation; reading 800
 * records; a journal written and synced with its directory before the
 * records are written back; one log line appended, stamped with the local
 * time (the zone file read, as prandel reads it); the journal removed and
 * the directory synced; and the night's texts written to standard output
 * as prandel writes them. prandel is measured against this. */
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/file.h>
#include <time.h>
#include <unistd.h>

static const char BANNER[] =
    "\n*******************************************************************************\n"
    "*                           Quillmoor Version 1.0                             *\n"
    "*         A prize draw among the users of this board, held every night        *\n"
    "*******************************************************************************\n";

static unsigned char table[800][158];

static int sync_file(FILE* file)
{
    return fflush(file) != 0 || fsync(fileno(file)) != 0 || fclose(file) != 0;
}

int main(void)
{
    const time_t now = time(NULL);
    const struct tm* local = localtime(&now);
    char date[16], clock[16];
    if (local == NULL || strftime(date, sizeof date, "%m/%d/%y", local) == 0 ||
        strftime(clock, sizeof clock, "%H:%M:%S", local) == 0)
        return 1;
    fputs(BANNER, stdout);
    fputs("\nMaking Backup of USERS.BBS ...", stdout);
    fflush(stdout);

    int directory = open(".", O_RDONLY | O_DIRECTORY);
    if (directory < 0 || flock(directory, LOCK_EX | LOCK_NB) != 0)
        return 1;

    if (system("cp -p users.bbs users.bak.new") != 0)
        return 1;
    FILE* copy = fopen("users.bak.new", "r+b");
    if (copy == NULL || sync_file(copy) != 0)
        return 1;
    char from[16], to[16];
    for (int generation = 7; generation >= 1; --generation) {
        if (generation == 1)
            snprintf(from, sizeof from, "users.bak");
        else
            snprintf(from, sizeof from, "users.b%02d", generation - 1);
        snprintf(to, sizeof to, "users.b%02d", generation);
        (void)rename(from, to);
    }
    if (rename("users.bak.new", "users.bak") != 0 || fsync(directory) != 0)
        return 1;

    int count = 0;
    FILE* users = fopen("users.bbs", "rb");
    if (users == NULL)
        return 1;
    while (count < 800 && fread(table[count], 158, 1, users) == 1)
        ++count;
    (void)fclose(users);
    printf("\n\nRead %d records from Users.bbs into memory.\n", count);
    fputs("\nResetting last nights winner Sec Level.\nThe prize level was taken back from 1 record.\n", stdout);
    fputs("\nChecking to see if we have a winner today.\n", stdout);

    FILE* journal = fopen("prandel.jnl", "wbx");
    if (journal == NULL || fprintf(journal, "level 7 20 10\nlevel %d 10 20\nend\n", count / 2) < 0 ||
        sync_file(journal) != 0 || fsync(directory) != 0)
        return 1;

    fputs("\nWriting Updated USERS.BBS file to disk.\n", stdout);
    users = fopen("users.bbs", "r+b");
    if (users == NULL)
        return 1;
    for (int i = 0; i < count; ++i)
        if (fwrite(table[i], 158, 1, users) != 1)
            return 1;
    if (sync_file(users) != 0)
        return 1;

    FILE* log = fopen("veskaro.log", "ab");
    if (log == NULL)
        return 1;
    if (fprintf(log, "%s %s User # %d was the winner today.\r\n", date, clock, count / 2) < 0)
        return 1;
    if (sync_file(log) != 0)
        return 1;
    if (unlink("prandel.jnl") != 0 || fsync(directory) != 0)
        return 1;
    printf("%s %s User # %d was the winner today.\n", date, clock, count / 2);
    fputs("To undo this night, run prandel --undo here.\n", stdout);
    return fflush(stdout) != 0;
}
