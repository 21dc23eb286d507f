/* libpff_walk FILE.pst: the work of pst_walk done with libpff (libpff-dev), for timing the two side by side.
 * It opens the file, reads every folder from the root folder (its name), every message of each folder
 * (class, subject, sender, the three display lists, delivery time, the plain text and HTML bodies) and the
 * data of every attachment, and prints what it read as counts on one line. bench/pst_walk_vs_libpff.sh
 * builds and runs it. */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <libpff.h>

/* The errors field counts folders, messages and attachments that could not be opened, and
   attachment reads that failed. A missing property or body is not an error: it just adds nothing
   to the byte sums. */
struct totals {
  long folders, messages, attachments, errors;
  unsigned long long body_bytes, html_bytes, data_bytes, text_bytes;
};

/* One buffer serves the whole walk and is overwritten by the next value read, so nothing may be
   kept in it across calls. */
static uint8_t *buffer;
static size_t buffer_size;

/* Grows the shared buffer to at least n bytes and never shrinks it. realloc may move the block, so
   a pointer from an earlier call is dead once a later call asks for more. Callers ask for the size
   first and pass n above 0. */
static uint8_t *room(size_t n) {
  if (n > buffer_size) {
    buffer = realloc(buffer, n);
    if (!buffer) abort();
    buffer_size = n;
  }
  return buffer;
}

/* One string property of a message as UTF-8; its length (0 when absent). */
static size_t message_string(libpff_item_t *message, uint32_t type) {
  size_t size = 0;
  if (libpff_message_get_entry_value_utf8_string_size(message, type, &size, NULL) != 1 || size == 0) return 0;
  if (libpff_message_get_entry_value_utf8_string(message, type, room(size), size, NULL) != 1) return 0;
  return size;
}

static void walk_message(libpff_item_t *message, struct totals *t) {
  size_t size = 0;
  uint64_t filetime = 0;
  t->messages++;
  t->text_bytes += message_string(message, LIBPFF_ENTRY_TYPE_MESSAGE_CLASS);
  t->text_bytes += message_string(message, LIBPFF_ENTRY_TYPE_MESSAGE_SUBJECT);
  t->text_bytes += message_string(message, LIBPFF_ENTRY_TYPE_MESSAGE_SENDER_NAME);
  t->text_bytes += message_string(message, LIBPFF_ENTRY_TYPE_MESSAGE_DISPLAY_TO);
  t->text_bytes += message_string(message, 0x0e03 /* PidTagDisplayCc */);
  t->text_bytes += message_string(message, 0x0e02 /* PidTagDisplayBcc */);
  /* The time is fetched for the sake of the work and then dropped. */
  libpff_message_get_delivery_time(message, &filetime, NULL);

  /* The size is added after the copy succeeds, so body_bytes holds bytes really read. */
  if (libpff_message_get_plain_text_body_size(message, &size, NULL) == 1 && size > 0 &&
      libpff_message_get_plain_text_body(message, room(size), size, NULL) == 1)
    t->body_bytes += size;
  if (libpff_message_get_html_body_size(message, &size, NULL) == 1 && size > 0 &&
      libpff_message_get_html_body(message, room(size), size, NULL) == 1)
    t->html_bytes += size;

  int count = 0;
  if (libpff_message_get_number_of_attachments(message, &count, NULL) != 1) return;
  for (int i = 0; i < count; ++i) {
    libpff_item_t *attachment = NULL;
    /* An attachment that does not open counts as an error, not as an attachment: three listed with
       one failing gives attachments 2, errors 1. */
    if (libpff_message_get_attachment(message, i, &attachment, NULL) != 1) {
      t->errors++;
      continue;
    }
    int type = 0;
    size64_t data_size = 0;
    t->attachments++;
    /* Attachments of another type, or with no data, stay in the count but their content is not
       read. */
    if (libpff_attachment_get_type(attachment, &type, NULL) == 1 && type == LIBPFF_ATTACHMENT_TYPE_DATA &&
        libpff_attachment_get_data_size(attachment, &data_size, NULL) == 1 && data_size > 0) {
      uint8_t *data = room((size_t)data_size);
      ssize_t got = libpff_attachment_data_read_buffer(attachment, data, (size_t)data_size, NULL);
      /* The sign is tested before the cast, as a negative result would become a huge unsigned
         number. A short read adds just the bytes received. */
      if (got < 0) t->errors++;
      else t->data_bytes += (unsigned long long)got;
    }
    libpff_item_free(&attachment, NULL);
  }
}

/* Goes depth first: the folder's own messages, then each subfolder by recursion. Each open folder
   item stays allocated until its subtree is done, so stack and item use grow with nesting depth. */
static void walk_folder(libpff_item_t *folder, struct totals *t) {
  size_t size = 0;
  t->folders++;
  if (libpff_folder_get_utf8_name_size(folder, &size, NULL) == 1 && size > 0)
    libpff_folder_get_utf8_name(folder, room(size), size, NULL);

  int messages = 0;
  if (libpff_folder_get_number_of_sub_messages(folder, &messages, NULL) == 1) {
    for (int i = 0; i < messages; ++i) {
      libpff_item_t *message = NULL;
      if (libpff_folder_get_sub_message(folder, i, &message, NULL) != 1) {
        t->errors++;
        continue;
      }
      walk_message(message, t);
      libpff_item_free(&message, NULL);
    }
  }
  int folders = 0;
  if (libpff_folder_get_number_of_sub_folders(folder, &folders, NULL) == 1) {
    for (int i = 0; i < folders; ++i) {
      libpff_item_t *child = NULL;
      if (libpff_folder_get_sub_folder(folder, i, &child, NULL) != 1) {
        t->errors++;
        continue;
      }
      walk_folder(child, t);
      libpff_item_free(&child, NULL);
    }
  }
}

int main(int argc, char **argv) {
  if (argc != 2) {
    fprintf(stderr, "usage: %s FILE.pst\n", argv[0]);
    return 2;
  }
  libpff_file_t *file = NULL;
  libpff_error_t *error = NULL;
  /* The open runs only if the initialization worked; a failure of either prints libpff's error and
     ends with status 1. */
  if (libpff_file_initialize(&file, &error) != 1 || libpff_file_open(file, argv[1], LIBPFF_OPEN_READ, &error) != 1) {
    libpff_error_fprint(error, stderr);
    libpff_error_free(&error);
    return 1;
  }
  struct totals t = {0};
  libpff_item_t *root = NULL;
  if (libpff_file_get_root_folder(file, &root, &error) == 1) {
    walk_folder(root, &t);
    libpff_item_free(&root, NULL);
  } else {
    /* Without a root folder the line of counts is still printed, with errors at 1, and the exit
       status is 0. */
    t.errors++;
  }
  printf("{\"folders\": %ld, \"messages\": %ld, \"attachments\": %ld, \"errors\": %ld, \"text_bytes\": %llu, "
         "\"body_bytes\": %llu, \"html_bytes\": %llu, \"data_bytes\": %llu}\n",
         t.folders, t.messages, t.attachments, t.errors, t.text_bytes, t.body_bytes, t.html_bytes, t.data_bytes);
  /* The root item has been freed by now, before the file it came from. */
  libpff_file_close(file, NULL);
  libpff_file_free(&file, NULL);
  free(buffer);
  return 0;
}
