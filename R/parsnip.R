# A parsnip model, hq_parsnip(), with the engine "halvorquinte": one
# that tidymodels users fit(), predict(type = "prob") and
# tune within workflows and tune.  parsnip is only suggested: the model and
# its engine are registered when parsnip is loaded (the hook of .onLoad),
# or at once when it is loaded already.
#
# Its two tuning parameters are those of hq_caret (R/caret.R): the
# correlation threshold of the selection (0: none) and theta_margin, theta's
# range being [theta_margin, 1 - theta_margin].  The engine's fit is
# hq_fit_tuned, a plain hq_fit of that setting.

hq_fit_tuned <- function(x, y, threshold = 0, theta_margin = 0, ...) {
  args <- hq_tuning_args(threshold, theta_margin)
  do.call(hq_fit, c(list(x, y), args, list(...)))
}

# The dials parameters of the two settings, for tune's grids.
hq_threshold_param <- function(range = c(0, 0.4), trans = NULL) {
  dials::new_quant_param(type = "double", range = range, inclusive = c(TRUE, FALSE),
                         trans = trans, label = c(threshold = "Correlation threshold"),
                         finalize = NULL)
}

hq_theta_margin_param <- function(range = c(0, 0.05), trans = NULL) {
  dials::new_quant_param(type = "double", range = range, inclusive = c(TRUE, FALSE),
                         trans = trans, label = c(theta_margin = "Margin of theta's range"),
                         finalize = NULL)
}

hq_parsnip <- function(mode = "classification", engine = "halvorquinte", threshold = NULL,
                       theta_margin = NULL) {
  if (!requireNamespace("parsnip", quietly = TRUE)) {
    hq_stop("hq_parsnip needs the parsnip package")
  }
  if (!identical(mode, "classification")) {
    hq_stop("mode must be \"classification\"; it is %s", hq_describe_value(mode))
  }
  hq_register_parsnip()
  args <- list(threshold = rlang::enquo(threshold), theta_margin = rlang::enquo(theta_margin))
  parsnip::new_model_spec("hq_parsnip", args = args, eng_args = NULL, mode = mode,
                          user_specified_mode = TRUE, method = NULL, engine = engine,
                          user_specified_engine = TRUE)
}

update.hq_parsnip <- function(object, parameters = NULL, threshold = NULL,
                              theta_margin = NULL, fresh = FALSE, ...) {
  args <- list(threshold = rlang::enquo(threshold), theta_margin = rlang::enquo(theta_margin))
  parsnip::update_spec(object = object, parameters = parameters, args_enquo_list = args,
                       fresh = fresh, cls = "hq_parsnip", ...)
}

# The model, its engine, its arguments, its fit and its two predictions in
# parsnip's registry; nothing when they are there already.
hq_register_parsnip <- function() {
  env <- parsnip::get_model_env()
  if ("hq_parsnip" %in% env$models) return(invisible(FALSE))
  model <- "hq_parsnip"
  eng <- "halvorquinte"
  parsnip::set_new_model(model)
  parsnip::set_model_mode(model, "classification")
  parsnip::set_model_engine(model, "classification", eng)
  parsnip::set_dependency(model, eng, "halvorquinte", mode = "classification")
  parsnip::set_model_arg(model, eng, parsnip = "threshold", original = "threshold",
                         func = list(pkg = "halvorquinte", fun = "hq_threshold_param"),
                         has_submodel = FALSE)
  parsnip::set_model_arg(model, eng, parsnip = "theta_margin", original = "theta_margin",
                         func = list(pkg = "halvorquinte", fun = "hq_theta_margin_param"),
                         has_submodel = FALSE)
  parsnip::set_fit(model, "classification", eng,
                   value = list(interface = "data.frame", protect = c("x", "y"),
                                func = c(pkg = "halvorquinte", fun = "hq_fit_tuned"),
                                defaults = list()))
  parsnip::set_encoding(model, "classification", eng,
                        options = list(predictor_indicators = "none",
                                       compute_intercept = FALSE, remove_intercept = FALSE,
                                       allow_sparse_x = FALSE))
  parsnip::set_pred(model, "classification", eng, type = "class",
                    value = list(pre = NULL, post = NULL, func = c(fun = "predict"),
                                 args = list(object = quote(object$fit),
                                             newdata = quote(new_data), type = "class")))
  parsnip::set_pred(model, "classification", eng, type = "prob",
                    value = list(pre = NULL,
                                 post = function(result, object) as.data.frame(result),
                                 func = c(fun = "predict"),
                                 args = list(object = quote(object$fit),
                                             newdata = quote(new_data), type = "prob")))
  invisible(TRUE)
}

.onLoad <- function(libname, pkgname) {
  if (isNamespaceLoaded("parsnip")) hq_register_parsnip()
  setHook(packageEvent("parsnip", "onLoad"), function(...) hq_register_parsnip())
}
