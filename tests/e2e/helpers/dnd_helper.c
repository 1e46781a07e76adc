/* Another X client for drag-and-drop tests.
 *   dnd_helper source X Y FILE...  a window at X,Y that drags the files out as text/uri-list
 *   dnd_helper target X Y          a window at X,Y that takes dropped files and prints their
 *                                  paths on standard output, one a line
 * Standard error says where a drag stands, for tests to wait on: "drag-begin" when the source's
 * drag starts, "drag-motion" the first time a drag moves over the target. */
#include <gtk/gtk.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

static gchar** uris;

static void on_get(GtkWidget* w, GdkDragContext* c, GtkSelectionData* d, guint info, guint t, gpointer u) {
  (void)w; (void)c; (void)info; (void)t; (void)u;
  gtk_selection_data_set_uris(d, uris);
}

static void on_received(GtkWidget* w, GdkDragContext* c, gint x, gint y, GtkSelectionData* d, guint info,
                        guint t, gpointer u) {
  (void)w; (void)x; (void)y; (void)info; (void)u;
  gchar** got = gtk_selection_data_get_uris(d);
  for (gchar** p = got; p && *p; ++p) {
    gchar* file = g_filename_from_uri(*p, NULL, NULL);
    printf("%s\n", file ? file : *p);
    g_free(file);
  }
  fflush(stdout);
  gtk_drag_finish(c, got != NULL, FALSE, t);
  g_strfreev(got);
}

static void on_begin(GtkWidget* w, GdkDragContext* c, gpointer u) {
  (void)w; (void)c; (void)u;
  fprintf(stderr, "drag-begin\n");
  fflush(stderr);
}

static gboolean on_motion(GtkWidget* w, GdkDragContext* c, gint x, gint y, guint t, gpointer u) {
  (void)w; (void)c; (void)x; (void)y; (void)t; (void)u;
  static gboolean told = FALSE;
  if (!told) {
    told = TRUE;
    fprintf(stderr, "drag-motion\n");
    fflush(stderr);
  }
  return FALSE; /* the default handling (GTK_DEST_DEFAULT_MOTION) answers the source */
}

int main(int argc, char** argv) {
  gtk_init(&argc, &argv);
  if (argc < 4) return 2;
  const gboolean source = strcmp(argv[1], "source") == 0;
  GtkWidget* win = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(win), source ? "dnd-source" : "dnd-target");
  gtk_window_set_default_size(GTK_WINDOW(win), 200, 200);
  gtk_window_move(GTK_WINDOW(win), atoi(argv[2]), atoi(argv[3]));
  GtkWidget* box = gtk_event_box_new();
  gtk_container_add(GTK_CONTAINER(win), box);
  if (source) {
    uris = g_new0(gchar*, argc - 3);
    for (int i = 4; i < argc; ++i) uris[i - 4] = g_filename_to_uri(argv[i], NULL, NULL);
    gtk_drag_source_set(box, GDK_BUTTON1_MASK, NULL, 0, GDK_ACTION_COPY);
    gtk_drag_source_add_uri_targets(box);
    g_signal_connect(box, "drag-data-get", G_CALLBACK(on_get), NULL);
    g_signal_connect(box, "drag-begin", G_CALLBACK(on_begin), NULL);
  } else {
    gtk_drag_dest_set(box, GTK_DEST_DEFAULT_ALL, NULL, 0, GDK_ACTION_COPY);
    gtk_drag_dest_add_uri_targets(box);
    g_signal_connect(box, "drag-data-received", G_CALLBACK(on_received), NULL);
    g_signal_connect(box, "drag-motion", G_CALLBACK(on_motion), NULL);
  }
  g_signal_connect(win, "destroy", G_CALLBACK(gtk_main_quit), NULL);
  gtk_widget_show_all(win);
  gtk_main();
  return 0;
}
