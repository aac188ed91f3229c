/*
 * slowfs: a passthrough file system that answers like a disk at the far end
 * of a network. Every operation waits before it is done, and data moves at a
 * byte rate that all clients share, as over one link. The waits block only
 * the thread that serves the request: the file system runs multithreaded, so
 * clients that ask in parallel are served in parallel, as a NAS serves them.
 *
 *   slowfs [delays] BACKING MOUNTPOINT [FUSE options]
 *
 *   --lookup-us N   a look-up: attributes, access, link text, open, listing
 *   --create-us N   a new name: create, mkdir, mknod, symlink, link
 *   --rename-us N   a name changed or removed: rename, unlink, rmdir
 *   --meta-us N     everything else: chmod, chown, utimens, truncate,
 *                   extended attributes, fsync, statfs, fallocate
 *   --mbps N        data rate in MB/s (10^6 bytes), shared by all clients;
 *                   0 leaves data unthrottled
 *   --counts FILE   at unmount, writes how many operations of each kind were
 *                   served (absolute path) and the bytes read and written
 *
 * Delays are in microseconds and default to 0. The process runs as the
 * mounting user (root, for a backup that keeps owners) and does the work
 * itself; "-o allow_other,default_permissions" lets the kernel check rights
 * for other users. Writes go through to the backing folder as they are made
 * (no write-back cache), so every write crosses the link. The kernel never
 * forwards a file system's flush (syncfs) to FUSE: only fsync reaches the
 * backing disk from here, and a sync of every file system reaches it too.
 */
#define FUSE_USE_VERSION 31
#define _GNU_SOURCE

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <fuse.h>
#include <pthread.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/xattr.h>
#include <time.h>
#include <unistd.h>

static int base = -1;
static unsigned lookup_us, create_us, rename_us, meta_us;
static double mbps;
static const char *counts_path;

enum kind { LOOKUP, CREATE, RENAME, META, KINDS };
/* Operations are counted one by one for --counts. */
/* clang-format off */
#define OPERATIONS(X) \
  X(getattr) X(access) X(readlink) X(open) X(opendir) X(readdir) \
  X(mknod) X(mkdir) X(symlink) X(link) X(create) \
  X(unlink) X(rmdir) X(rename) \
  X(chmod) X(chown) X(truncate) X(utimens) X(statfs) X(fsync) X(fsyncdir) X(fallocate) \
  X(setxattr) X(getxattr) X(listxattr) X(removexattr)
/* clang-format on */
#define AS_ENUM(name) OP_##name,
#define AS_NAME(name) #name,
enum op { OPERATIONS(AS_ENUM) OPS };
static const char *const op_names[OPS] = {OPERATIONS(AS_NAME)};
static unsigned long long served[OPS], bytes_read, bytes_written;

static pthread_mutex_t link_lock = PTHREAD_MUTEX_INITIALIZER;
static int64_t link_free_ns;

static int64_t now_ns(void) {
  struct timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return (int64_t)t.tv_sec * 1000000000 + t.tv_nsec;
}

static void sleep_until(int64_t ns) {
  struct timespec t = {ns / 1000000000, ns % 1000000000};
  while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &t, NULL) == EINTR) {
  }
}

static void wait_for(enum kind k, enum op o) {
  static const unsigned *const delays[KINDS] = {&lookup_us, &create_us, &rename_us,
                                                &meta_us};
  __atomic_fetch_add(&served[o], 1, __ATOMIC_RELAXED);
  if (*delays[k]) sleep_until(now_ns() + (int64_t)*delays[k] * 1000);
}

/* Bytes queue on the one link: each transfer starts when the one before it
 * has gone through, so parallel clients share the rate instead of each
 * getting it whole. */
static void transfer(size_t bytes) {
  if (mbps <= 0 || bytes == 0) return;
  int64_t cost = (int64_t)((double)bytes * 1000.0 / mbps);
  pthread_mutex_lock(&link_lock);
  int64_t start = now_ns();
  if (link_free_ns > start) start = link_free_ns;
  link_free_ns = start + cost;
  int64_t done = link_free_ns;
  pthread_mutex_unlock(&link_lock);
  sleep_until(done);
}

/* Paths from FUSE start at the mount's root; the backing folder is opened
 * once and everything is reached relative to it. */
static const char *rel(const char *path) {
  while (*path == '/') path++;
  return *path ? path : ".";
}

static int err(int r) { return r < 0 ? -errno : r; }

/* New names belong to whoever asked, as on a share that maps users. */
static int own(const char *path) {
  struct fuse_context *c = fuse_get_context();
  if (c->uid == geteuid() && c->gid == getegid()) return 0;
  return err(fchownat(base, rel(path), c->uid, c->gid, AT_SYMLINK_NOFOLLOW));
}

static void *s_init(struct fuse_conn_info *conn, struct fuse_config *cfg) {
  (void)conn;
  cfg->use_ino = 1;
  cfg->nullpath_ok = 1;
  return NULL;
}

static int s_getattr(const char *path, struct stat *st, struct fuse_file_info *fi) {
  wait_for(LOOKUP, OP_getattr);
  if (fi) return err(fstat((int)fi->fh, st));
  return err(fstatat(base, rel(path), st, AT_SYMLINK_NOFOLLOW));
}

static int s_access(const char *path, int mask) {
  wait_for(LOOKUP, OP_access);
  return err(faccessat(base, rel(path), mask, AT_SYMLINK_NOFOLLOW));
}

static int s_readlink(const char *path, char *buf, size_t size) {
  wait_for(LOOKUP, OP_readlink);
  ssize_t n = readlinkat(base, rel(path), buf, size - 1);
  if (n < 0) return -errno;
  buf[n] = 0;
  return 0;
}

static int s_mknod(const char *path, mode_t mode, dev_t dev) {
  wait_for(CREATE, OP_mknod);
  if (mknodat(base, rel(path), mode, dev) < 0) return -errno;
  return own(path);
}

static int s_mkdir(const char *path, mode_t mode) {
  wait_for(CREATE, OP_mkdir);
  if (mkdirat(base, rel(path), mode) < 0) return -errno;
  return own(path);
}

static int s_symlink(const char *to, const char *path) {
  wait_for(CREATE, OP_symlink);
  if (symlinkat(to, base, rel(path)) < 0) return -errno;
  return own(path);
}

static int s_link(const char *from, const char *to) {
  wait_for(CREATE, OP_link);
  return err(linkat(base, rel(from), base, rel(to), 0));
}

static int s_unlink(const char *path) {
  wait_for(RENAME, OP_unlink);
  return err(unlinkat(base, rel(path), 0));
}

static int s_rmdir(const char *path) {
  wait_for(RENAME, OP_rmdir);
  return err(unlinkat(base, rel(path), AT_REMOVEDIR));
}

static int s_rename(const char *from, const char *to, unsigned int flags) {
  wait_for(RENAME, OP_rename);
  return err(renameat2(base, rel(from), base, rel(to), flags));
}

static int s_chmod(const char *path, mode_t mode, struct fuse_file_info *fi) {
  wait_for(META, OP_chmod);
  if (fi) return err(fchmod((int)fi->fh, mode));
  return err(fchmodat(base, rel(path), mode, 0));
}

static int s_chown(const char *path, uid_t uid, gid_t gid, struct fuse_file_info *fi) {
  wait_for(META, OP_chown);
  if (fi) return err(fchown((int)fi->fh, uid, gid));
  return err(fchownat(base, rel(path), uid, gid, AT_SYMLINK_NOFOLLOW));
}

static int s_truncate(const char *path, off_t size, struct fuse_file_info *fi) {
  wait_for(META, OP_truncate);
  if (fi) return err(ftruncate((int)fi->fh, size));
  int fd = openat(base, rel(path), O_WRONLY | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) return -errno;
  int r = err(ftruncate(fd, size));
  close(fd);
  return r;
}

static int s_utimens(const char *path, const struct timespec tv[2],
                     struct fuse_file_info *fi) {
  wait_for(META, OP_utimens);
  if (fi) return err(futimens((int)fi->fh, tv));
  return err(utimensat(base, rel(path), tv, AT_SYMLINK_NOFOLLOW));
}

static int s_open(const char *path, struct fuse_file_info *fi) {
  wait_for(LOOKUP, OP_open);
  /* The kernel has followed every link already: the name is never one to follow. */
  int fd = openat(base, rel(path), fi->flags | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) return -errno;
  fi->fh = (uint64_t)fd;
  return 0;
}

static int s_create(const char *path, mode_t mode, struct fuse_file_info *fi) {
  wait_for(CREATE, OP_create);
  int fd = openat(base, rel(path), fi->flags | O_CREAT | O_CLOEXEC, mode);
  if (fd < 0) return -errno;
  int r = own(path);
  if (r < 0) {
    close(fd);
    return r;
  }
  fi->fh = (uint64_t)fd;
  return 0;
}

static int s_read(const char *path, char *buf, size_t size, off_t at,
                  struct fuse_file_info *fi) {
  (void)path;
  ssize_t n = pread((int)fi->fh, buf, size, at);
  if (n < 0) return -errno;
  __atomic_fetch_add(&bytes_read, (unsigned long long)n, __ATOMIC_RELAXED);
  transfer((size_t)n);
  return (int)n;
}

static int s_write(const char *path, const char *buf, size_t size, off_t at,
                   struct fuse_file_info *fi) {
  (void)path;
  transfer(size);
  ssize_t n = pwrite((int)fi->fh, buf, size, at);
  if (n < 0) return -errno;
  __atomic_fetch_add(&bytes_written, (unsigned long long)n, __ATOMIC_RELAXED);
  return (int)n;
}

static int s_statfs(const char *path, struct statvfs *st) {
  (void)path;
  wait_for(META, OP_statfs);
  int fd = openat(base, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return -errno;
  int r = err(fstatvfs(fd, st));
  close(fd);
  return r;
}

static int s_release(const char *path, struct fuse_file_info *fi) {
  (void)path;
  close((int)fi->fh);
  return 0;
}

static int s_fsync(const char *path, int datasync, struct fuse_file_info *fi) {
  (void)path;
  wait_for(META, OP_fsync);
  return err(datasync ? fdatasync((int)fi->fh) : fsync((int)fi->fh));
}

static int s_fallocate(const char *path, int mode, off_t at, off_t len,
                       struct fuse_file_info *fi) {
  (void)path;
  wait_for(META, OP_fallocate);
  return fallocate((int)fi->fh, mode, at, len) < 0 ? -errno : 0;
}

/* Extended attributes (access lists among them) are reached through
 * /proc/self/fd, which needs no file of the tree opened for writing and
 * works on links too (l*xattr on a path from the backing folder). */
static int xpath(const char *path, char *out, size_t size) {
  int n = snprintf(out, size, "/proc/self/fd/%d/%s", base, rel(path));
  return n < 0 || (size_t)n >= size ? -ENAMETOOLONG : 0;
}

static int s_setxattr(const char *path, const char *name, const char *value, size_t size,
                      int flags) {
  char p[PATH_MAX + 32];
  int r = xpath(path, p, sizeof p);
  if (r < 0) return r;
  wait_for(META, OP_setxattr);
  return err(lsetxattr(p, name, value, size, flags));
}

static int s_getxattr(const char *path, const char *name, char *value, size_t size) {
  char p[PATH_MAX + 32];
  int r = xpath(path, p, sizeof p);
  if (r < 0) return r;
  wait_for(META, OP_getxattr);
  ssize_t n = lgetxattr(p, name, value, size);
  return n < 0 ? -errno : (int)n;
}

static int s_listxattr(const char *path, char *list, size_t size) {
  char p[PATH_MAX + 32];
  int r = xpath(path, p, sizeof p);
  if (r < 0) return r;
  wait_for(META, OP_listxattr);
  ssize_t n = llistxattr(p, list, size);
  return n < 0 ? -errno : (int)n;
}

static int s_removexattr(const char *path, const char *name) {
  char p[PATH_MAX + 32];
  int r = xpath(path, p, sizeof p);
  if (r < 0) return r;
  wait_for(META, OP_removexattr);
  return err(lremovexattr(p, name));
}

static int s_opendir(const char *path, struct fuse_file_info *fi) {
  wait_for(LOOKUP, OP_opendir);
  int fd = openat(base, rel(path), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return -errno;
  DIR *d = fdopendir(fd);
  if (!d) {
    int e = errno;
    close(fd);
    return -e;
  }
  fi->fh = (uint64_t)(uintptr_t)d;
  return 0;
}

/* A listing is one round trip and brings every entry's attributes along, as
 * a share's directory query does. */
static int s_readdir(const char *path, void *buf, fuse_fill_dir_t fill, off_t at,
                     struct fuse_file_info *fi, enum fuse_readdir_flags flags) {
  (void)path;
  (void)at;
  DIR *d = (DIR *)(uintptr_t)fi->fh;
  wait_for(LOOKUP, OP_readdir);
  rewinddir(d);
  struct dirent *e;
  while ((errno = 0, e = readdir(d))) {
    struct stat st;
    memset(&st, 0, sizeof st);
    enum fuse_fill_dir_flags fill_flags = 0;
    if ((flags & FUSE_READDIR_PLUS) &&
        fstatat(dirfd(d), e->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0) {
      fill_flags = FUSE_FILL_DIR_PLUS;
    } else {
      st.st_ino = e->d_ino;
      st.st_mode = (mode_t)DTTOIF(e->d_type);
    }
    if (fill(buf, e->d_name, &st, 0, fill_flags)) break;
  }
  return errno ? -errno : 0;
}

static int s_releasedir(const char *path, struct fuse_file_info *fi) {
  (void)path;
  closedir((DIR *)(uintptr_t)fi->fh);
  return 0;
}

static int s_fsyncdir(const char *path, int datasync, struct fuse_file_info *fi) {
  (void)path;
  wait_for(META, OP_fsyncdir);
  int fd = dirfd((DIR *)(uintptr_t)fi->fh);
  return err(datasync ? fdatasync(fd) : fsync(fd));
}

static void s_destroy(void *data) {
  (void)data;
  if (!counts_path) return;
  FILE *f = fopen(counts_path, "w");
  if (!f) return;
  for (int o = 0; o < OPS; o++)
    if (served[o]) fprintf(f, "%s %llu\n", op_names[o], served[o]);
  fprintf(f, "bytes_read %llu\nbytes_written %llu\n", bytes_read, bytes_written);
  fclose(f);
}

static const struct fuse_operations ops = {
    .init = s_init,
    .destroy = s_destroy,
    .getattr = s_getattr,
    .access = s_access,
    .readlink = s_readlink,
    .mknod = s_mknod,
    .mkdir = s_mkdir,
    .symlink = s_symlink,
    .link = s_link,
    .unlink = s_unlink,
    .rmdir = s_rmdir,
    .rename = s_rename,
    .chmod = s_chmod,
    .chown = s_chown,
    .truncate = s_truncate,
    .utimens = s_utimens,
    .open = s_open,
    .create = s_create,
    .read = s_read,
    .write = s_write,
    .statfs = s_statfs,
    .release = s_release,
    .fsync = s_fsync,
    .fallocate = s_fallocate,
    .setxattr = s_setxattr,
    .getxattr = s_getxattr,
    .listxattr = s_listxattr,
    .removexattr = s_removexattr,
    .opendir = s_opendir,
    .readdir = s_readdir,
    .releasedir = s_releasedir,
    .fsyncdir = s_fsyncdir,
};

static int number(const char *text, double *out) {
  char *end;
  errno = 0;
  double v = strtod(text, &end);
  if (errno || end == text || *end || v < 0 || v > 60e6) return -1;
  *out = v;
  return 0;
}

int main(int argc, char *argv[]) {
  /* Our options come first; the backing folder, then whatever FUSE takes. */
  int i = 1;
  for (; i + 1 < argc && strncmp(argv[i], "--", 2) == 0 && argv[i][2]; i += 2) {
    double v = 0;
    if (!strcmp(argv[i], "--counts") && argv[i + 1][0] != '/') {
      /* The daemon leaves its working folder once mounted. */
      fprintf(stderr, "slowfs: --counts needs an absolute path\n");
      return 2;
    }
    if (strcmp(argv[i], "--counts") != 0 && number(argv[i + 1], &v) < 0) {
      fprintf(stderr, "slowfs: %s needs a number, not '%s'\n", argv[i], argv[i + 1]);
      return 2;
    }
    if (!strcmp(argv[i], "--lookup-us"))
      lookup_us = (unsigned)v;
    else if (!strcmp(argv[i], "--create-us"))
      create_us = (unsigned)v;
    else if (!strcmp(argv[i], "--rename-us"))
      rename_us = (unsigned)v;
    else if (!strcmp(argv[i], "--meta-us"))
      meta_us = (unsigned)v;
    else if (!strcmp(argv[i], "--mbps"))
      mbps = v;
    else if (!strcmp(argv[i], "--counts"))
      counts_path = argv[i + 1];
    else {
      fprintf(stderr, "slowfs: unknown option %s\n", argv[i]);
      return 2;
    }
  }
  if (i + 1 >= argc) {
    fprintf(
        stderr,
        "usage: slowfs [--lookup-us N] [--create-us N] [--rename-us N] [--meta-us N]\n"
        "              [--mbps N] [--counts FILE] BACKING MOUNTPOINT [FUSE options]\n");
    return 2;
  }
  base = open(argv[i], O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (base < 0) {
    fprintf(stderr, "slowfs: cannot open %s: %s\n", argv[i], strerror(errno));
    return 1;
  }
  /* FUSE sees the program's name, the mount point and its own options. */
  argv[i] = argv[0];
  umask(0);
  return fuse_main(argc - i, argv + i, &ops, NULL);
}
